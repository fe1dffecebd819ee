// The background transfer utility against the local storage server: uploads
// from files and bytes, downloads to files and memory, progress, refusals,
// moves into place, cancel, suspend and resume, the task lists, re-attached
// callbacks, the all-events signal, its task and expression objects, and the
// private temporary directory with its age-based clean-up on virtual time.

#include "CLDCore/Signing/CLDStaticCredentialsProvider.h"
#include "CLDCore/Utility/CLDDataGzip.h"
#include "CLDCore/Utility/CLDStringExtensions.h"
#include "CLDStorage/Client/CLDStorage.h"
#include "CLDStorage/Client/CLDStorageErrors.h"
#include "CLDStorage/TransferUtility/CLDStorageTransferUtility.h"
#include "cldcore_networking/StorageFixture.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/http/URLError.h"
#include "platform/security/Digest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>

using platform::Data;
using platform::ErrorPtr;
using platform::FileManager;
using platform::Value;
using storage_test::StorageFixture;
using testing_support::StorageServer;

namespace {

using UploadTaskPtr = std::shared_ptr<CLDStorageTransferUtilityUploadTask>;
using DownloadTaskPtr = std::shared_ptr<CLDStorageTransferUtilityDownloadTask>;

// What the callbacks of one transfer saw, filled on the delegate queue.
struct Outcome {
    // Guards every field below. The callbacks take it on the delegate queue, while the test's own
    // thread waits on the condition variable with the same mutex.
    std::mutex mutex;
    std::condition_variable changed;
    // A count and not a flag, so a test can tell no call from one: zero is the expected value
    // where a transfer never starts.
    int completions = 0;
    ErrorPtr error;
    std::optional<std::string> location;
    std::optional<Data> data;
    // Each running total in the order it came, so a test can check both that the totals never fall
    // and that the last one is the full length.
    std::vector<int64_t> totals;
    int64_t expected = 0;
    std::string userAgent;

    // Called from the progress blocks the tests put into their expressions. Only the newest
    // expected total is kept, while the running totals are all kept.
    void progress(int64_t total, int64_t expectedTotal) {
        std::lock_guard lock(mutex);
        totals.push_back(total);
        expected = expectedTotal;
        changed.notify_all();
    }
    // The predicate runs with the mutex held, so it must read the fields directly and not lock
    // again. The result is false if it still does not hold after 30 seconds, which is why callers
    // assert on it.
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), done);
    }
    // Returns at once when the completion came before the wait began, since the count is tested
    // before any sleeping.
    bool waitForCompletion() {
        return waitFor([this] { return completions > 0; });
    }

    // The handler holds a plain pointer to this Outcome, so the Outcome has to stay alive until
    // the transfer has completed. The tests wait for the completion before theirs leaves scope.
    CLDStorageTransferUtilityUploadCompletionHandlerBlock uploadCompletion() {
        return [this](const UploadTaskPtr& task, const ErrorPtr& error) {
            std::lock_guard lock(mutex);
            ++completions;
            // The parameter hides the field of the same name, hence the explicit this.
            this->error = error;
            // Read here and not later by the test, because the task loses its session task soon
            // after this handler returns. A task without a session task yields an empty string.
            userAgent = task->sessionTask() ? task->sessionTask()
                                                  ->originalRequest()
                                                  .valueForHTTPHeaderField("User-Agent")
                                                  .value_or("")
                                            : "";
            changed.notify_all();
        };
    }
    // The download counterpart. It records location and data as they are given, so a test can tell
    // a download to a file, which sets the location, from one into memory, which sets the data. It
    // reads the session task without a null check, so it fits transfers that have got as far as
    // having one.
    CLDStorageTransferUtilityDownloadCompletionHandlerBlock downloadCompletion() {
        return [this](const DownloadTaskPtr& task, const std::optional<std::string>& location,
                      const std::optional<Data>& data, const ErrorPtr& error) {
            std::lock_guard lock(mutex);
            ++completions;
            this->error = error;
            this->location = location;
            this->data = data;
            userAgent =
                task->sessionTask()->originalRequest().valueForHTTPHeaderField("User-Agent").value_or("");
            changed.notify_all();
        };
    }
};

// Repeatable test content: the same length and seed give the same bytes, so a test can build the
// expected data again instead of keeping it. The i / 251 term stops the pattern from repeating
// every 256 bytes. With seed 7, byte 0 is 0, but byte 256 is 1792 + 1 = 1793, which is cut to 1.
Data patternBytes(size_t length, unsigned seed = 7) {
    Data data(length);
    for (size_t i = 0; i < length; ++i)
        data[i] = static_cast<uint8_t>(i * seed + i / 251);
    return data;
}

// Hex text, the form in which the server reports the digest of a stored object, so the two can be
// compared as strings.
std::string sha256(const Data& data) {
    return platform::hexString(platform::Digest::sha256(data));
}

// Polls until the condition holds. The limit only ends a test whose
// condition never comes: a busy machine makes the wait longer, never a failure.
bool eventually(const std::function<bool()>& condition) {
    // The steady clock does not follow changes of the wall clock, so the limit stays a true 60
    // seconds.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asked once more after the loop, so a condition that came true during the last sleep still
    // counts. The condition is therefore called repeatedly and must not have side effects.
    return condition();
}

// The utility clears a task right after its completion handler returns.
bool clearedEventually(const CLDStorageTransferUtilityTask& task) {
    // The test is woken from inside the handler, so the clearing may still be ahead of it and has
    // to be polled for. Zero is the identifier of a task that has no session task.
    return eventually([&] { return task.taskIdentifier() == 0; });
}

// Gives each test a utility of its own that talks to the fixture's server, together with the
// helpers to build further ones, write source files and unwrap started transfers.
class TransferUtilityTest : public StorageFixture {
protected:
    // The utility's background session takes no extra headers from the
    // configuration, so its requests carry no test marker: these tests read
    // the whole log and find their own requests by key.
    void SetUp() override {
        // The base goes first here and last in TearDown, so the utility exists only while the
        // fixture's own set-up is in place.
        StorageFixture::SetUp();
        server().setMarker("");
        // The test's name becomes part of the identifier. The temporary directory is named after
        // the identifier, so tests do not find each other's files when they count what is in it.
        utility_ = makeUtility(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // Searches from the newest entry back, because a key may have been requested more than once.
    // The index runs from count down to 1 and is lowered by one at the access, since an unsigned
    // index could not go below zero to end the loop. With three entries it looks at 2, 1 and 0. No
    // match gives an empty value.
    static Value lastEntryFor(const std::string& operation, const std::string& key) {
        const Value all = entries(operation);
        for (size_t i = all.count(); i > 0; --i)
            if (all.at(i - 1)["key"].stringOr() == key) return all.at(i - 1);
        return {};
    }
    void TearDown() override {
        // The utility goes before the base is torn down, as its session is set up to talk to the
        // fixture's server.
        utility_.reset();
        StorageFixture::TearDown();
    }

    // Built anew on each call, so a test may change what it gets, such as the body bound, without
    // touching the configuration of another utility.
    static std::shared_ptr<CLDServiceConfiguration> configuration() {
        auto provider = CLDStaticCredentialsProvider::credentialsWithAccessKey(StorageServer::kAccessKey,
                                                                               StorageServer::kSecretKey);
        auto configuration = CLDServiceConfiguration::configurationWithRegion(CLDRegionUSEast1, provider);
        auto session = server().sessionConfiguration();
        // Both the session configuration and this map are copies, so each must be set back on its
        // owner below for the change to have effect. The added entry sends the bucket's host name
        // to the same place as the map's first entry. The map must not be empty for that.
        auto connectTo = session.connectTo();
        connectTo["zeblo.storage.cloud.test:443"] = connectTo.begin()->second; // the bucket's own host
        session.setConnectTo(connectTo);
        configuration->setSessionConfiguration(session);
        return configuration;
    }
    // The prefix is part of the final identifier, so a name given here is not the whole string the
    // utility sees.
    static std::shared_ptr<CLDStorageTransferUtility> makeUtility(const std::string& identifier) {
        return CLDStorageTransferUtility::utilityWithConfiguration(configuration(), "test." + identifier);
    }
    // The process's private scratch home (tests/support/ScratchHome.cpp).
    static std::string home() { return platform::Directories::home(); }
    // Returns the path so that the call can stand inside an upload call. It uses EXPECT and not
    // ASSERT because ASSERT returns from the function without a value, which a function with a
    // result cannot do.
    static std::string writeFile(const std::string& name, const Data& data) {
        const std::string path = home() + "/" + name;
        EXPECT_TRUE(FileManager::writeAtomically(path, data));
        return path;
    }
    // The utility task a started transfer's task carries (complete at once:
    // static keys need no refresh).
    template <class Task> static std::shared_ptr<Task> started(const CLDTaskPtr& task) {
        // Only for transfers that are expected to start. Those whose start must fail look at the
        // returned task themselves. A failure that comes after the start does not show here but in
        // the completion handler.
        EXPECT_TRUE(task->isCompleted());
        // The message is evaluated only when the check fails, so the error is not dereferenced
        // when there is none.
        EXPECT_FALSE(task->error()) << task->error()->description();
        return task->result().as<Task>();
    }

    std::shared_ptr<CLDStorageTransferUtility> utility_;
};

// The four transfers build on each other: the file download fetches what the file upload stored,
// and the memory download fetches what the bytes upload stored.
TEST_F(TransferUtilityTest, UploadsFromFileAndBytesAndDownloadsToFileAndMemoryWithProgress) {
    const Data voice = patternBytes(700'000);
    Outcome fileUpload;
    auto expression = std::make_shared<CLDStorageTransferUtilityUploadExpression>();
    // Captures the Outcome by reference, so that object must outlive the transfer, just as with
    // the completion handler.
    expression->uploadProgress = [&](const UploadTaskPtr&, int64_t, int64_t total, int64_t expected) {
        fileUpload.progress(total, expected);
    };
    const auto upload = started<CLDStorageTransferUtilityUploadTask>(
        utility_->uploadFile(writeFile("voice.wav", voice), "zeblo", "voice/a b.wav", "audio/wav", expression,
                             fileUpload.uploadCompletion()));
    ASSERT_TRUE(upload);
    EXPECT_NE(upload->taskIdentifier(), 0u);
    ASSERT_TRUE(fileUpload.waitForCompletion());
    EXPECT_FALSE(fileUpload.error) << fileUpload.error->description();
    EXPECT_EQ(fileUpload.totals.back(), 700'000);
    EXPECT_EQ(fileUpload.expected, 700'000);
    // Equal neighbours are allowed; only a total that drops back would fail.
    EXPECT_TRUE(std::is_sorted(fileUpload.totals.begin(), fileUpload.totals.end()));
    EXPECT_TRUE(fileUpload.userAgent.ends_with(" transfer-utility")) << fileUpload.userAgent;
    // The server is asked for the key as it is written in a URL, with %20 for the space. The
    // request log and the task hold the plain key.
    EXPECT_EQ(server().object("zeblo", "voice/a%20b.wav")["sha256"].stringOr(), sha256(voice));
    const Value put = lastEntryFor("PutObject", "voice/a b.wav");
    EXPECT_EQ(put["signature"].stringOr(), "presigned");
    EXPECT_EQ(put["host"].stringOr(), "zeblo.storage.cloud.test")
        << "a bucket fit for a host name is addressed by it";
    // Once complete, the task keeps only its bucket and key.
    EXPECT_TRUE(clearedEventually(*upload));
    EXPECT_EQ(upload->bucket(), "zeblo");
    EXPECT_EQ(upload->key(), "voice/a b.wav");
    // A cleared task has let go of the expression it was given, and reading the property then
    // makes a new one, so the two pointers differ.
    EXPECT_NE(upload->expression(), expression);

    // Bytes go through a temporary file, with the expression's parameters and Content-MD5.
    const Data note = patternBytes(100'000, 13);
    Outcome dataUpload;
    auto withMD5 = std::make_shared<CLDStorageTransferUtilityUploadExpression>();
    // Content-MD5 carries the base64 form of the digest, not the hex form used for the checks in
    // this test.
    withMD5->contentMD5 = cld_base64md5FromData(note);
    // The value comes first and the name second. A parameter without a value still goes into the
    // query, as a name followed by an equals sign.
    withMD5->setValueForRequestParameter(std::nullopt, "x-id");
    started<CLDStorageTransferUtilityUploadTask>(utility_->uploadData(
        note, "zeblo", "note.bin", std::nullopt, withMD5, dataUpload.uploadCompletion()));
    ASSERT_TRUE(dataUpload.waitForCompletion());
    EXPECT_FALSE(dataUpload.error) << dataUpload.error->description();
    EXPECT_EQ(server().object("zeblo", "note.bin")["sha256"].stringOr(), sha256(note));
    // The ampersand on both sides shows that the value is empty: x-id=1 would not match. It also
    // needs the parameter to have neighbours in the query.
    EXPECT_NE(lastEntryFor("PutObject", "note.bin")["query"].stringOr().find("&x-id=&"), std::string::npos);
    // The first upload read its file from the home directory, so the one entry here belongs to the
    // bytes upload.
    EXPECT_EQ(FileManager::contentsOfDirectory(utility_->temporaryDirectoryPath())->size(), 1u)
        << "kept until old enough";

    Outcome toFile;
    auto downloadExpression = std::make_shared<CLDStorageTransferUtilityDownloadExpression>();
    downloadExpression->downloadProgress = [&](const DownloadTaskPtr&, int64_t, int64_t total,
                                               int64_t expected) { toFile.progress(total, expected); };
    const std::string destination = home() + "/back.wav";
    started<CLDStorageTransferUtilityDownloadTask>(utility_->downloadToURL(
        destination, "zeblo", "voice/a b.wav", downloadExpression, toFile.downloadCompletion()));
    ASSERT_TRUE(toFile.waitForCompletion());
    EXPECT_FALSE(toFile.error) << toFile.error->description();
    // A file download reports where the file is and no data. The memory download below does the
    // reverse.
    EXPECT_EQ(toFile.location, destination);
    EXPECT_FALSE(toFile.data);
    EXPECT_EQ(FileManager::contents(destination), voice);
    EXPECT_EQ(toFile.totals.back(), 700'000);
    EXPECT_EQ(toFile.userAgent, CLDServiceConfiguration::baseUserAgent())
        << "downloads carry no product token";

    Outcome inMemory;
    started<CLDStorageTransferUtilityDownloadTask>(
        utility_->downloadDataFromBucket("zeblo", "note.bin", nullptr, inMemory.downloadCompletion()));
    ASSERT_TRUE(inMemory.waitForCompletion());
    EXPECT_FALSE(inMemory.error);
    EXPECT_FALSE(inMemory.location);
    EXPECT_EQ(inMemory.data, note);
}

// A client that undid the content encoding would hand back the plain text. Both ways of
// downloading must give the packed bytes exactly as they were stored.
TEST_F(TransferUtilityTest, AnObjectStoredGzipEncodedDownloadsAsStored) {
    std::string text;
    // Each line is 21 bytes, so the loop stops after 2381 lines with 50001 bytes. The repetition
    // packs well, which keeps the packed and the plain form far apart in size.
    for (int line = 0; text.size() < 50000; ++line) text += "over and out, line " + std::to_string(line % 10) + "\n";
    const auto packed = cldgzip_gzippedData({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    ASSERT_TRUE(packed);
    // Stored through the plain client, whose request has a field for the content encoding.
    auto put = std::make_shared<CLDStoragePutObjectRequest>();
    put->bucket = Value("zeblo");
    put->key = Value("notes.txt");
    put->body = Value(*packed);
    put->contentLength = Value(static_cast<int64_t>(packed->size()));
    put->contentEncoding = Value("gzip");
    const CLDTaskPtr stored = storage_test::wait(CLDStorage(configuration()).putObject(put));
    ASSERT_FALSE(stored->error()) << stored->error()->description();

    struct Case {
        const char* name;
        std::function<DownloadTaskPtr(Outcome&)> start;
    };
    // The destination must not exist beforehand, because a download does not replace a file that
    // is already there.
    const std::string destination = home() + "/notes.txt.gz";
    const Case cases[] = {
        {"into memory",
         [&](Outcome& outcome) {
             return started<CLDStorageTransferUtilityDownloadTask>(
                 utility_->downloadDataFromBucket("zeblo", "notes.txt", nullptr, outcome.downloadCompletion()));
         }},
        {"into a file",
         [&](Outcome& outcome) {
             return started<CLDStorageTransferUtilityDownloadTask>(
                 utility_->downloadToURL(destination, "zeblo", "notes.txt", nullptr, outcome.downloadCompletion()));
         }},
    };
    // Each case gets a fresh Outcome, so the completion of the first cannot satisfy the wait of
    // the second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        ASSERT_TRUE(c.start(outcome));
        ASSERT_TRUE(outcome.waitForCompletion());
        ASSERT_FALSE(outcome.error) << outcome.error->description();
        // Whichever of the two results the download gave is compared with the packed bytes, so one
        // check serves both cases.
        EXPECT_EQ(outcome.location ? FileManager::contents(*outcome.location) : outcome.data, *packed);
    }
}

TEST_F(TransferUtilityTest, RefusalsAndFailedMovesAreReportedAndNothingIsPutInPlace) {
    // An upload the service refuses is an error, never a success.
    server().addFault(
        R"({"operation": "PutObject", "action": "status", "status": 403, "code": "AccessDenied"})");
    // The fault set just above answers this upload. The later upload of the same key is expected
    // to succeed.
    Outcome refused;
    started<CLDStorageTransferUtilityUploadTask>(
        utility_->uploadData(patternBytes(1000), "zeblo", "k", std::nullopt, nullptr, refused.uploadCompletion()));
    ASSERT_TRUE(refused.waitForCompletion());
    ASSERT_TRUE(refused.error);
    // The service's answer is turned into the storage error domain with its own code, and the HTTP
    // status stays available in the user info.
    EXPECT_EQ(refused.error->domain(), CLDStorageErrorDomain);
    EXPECT_EQ(refused.error->code(), CLDStorageErrorAccessDenied);
    EXPECT_EQ(refused.error->userInfo()["HTTPStatusCode"].integerValue(), 403);

    // A missing object: the error document never lands as the file.
    Outcome missing;
    const std::string absentDestination = home() + "/absent.bin";
    started<CLDStorageTransferUtilityDownloadTask>(utility_->downloadToURL(
        absentDestination, "zeblo", "nothing", nullptr, missing.downloadCompletion()));
    ASSERT_TRUE(missing.waitForCompletion());
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->code(), CLDStorageErrorNoSuchKey);
    EXPECT_FALSE(FileManager::fileExists(absentDestination));

    // This upload goes through and leaves an object for the next two downloads. Their errors can
    // thus come only from moving the file into place.
    Outcome stored;
    started<CLDStorageTransferUtilityUploadTask>(
        utility_->uploadData(patternBytes(1000), "zeblo", "k", std::nullopt, nullptr, stored.uploadCompletion()));
    ASSERT_TRUE(stored.waitForCompletion());
    ASSERT_FALSE(stored.error);
    // A file already at the destination stays as it is, and the download says so.
    const std::string existing = writeFile("existing.bin", patternBytes(10, 3));
    Outcome onto;
    started<CLDStorageTransferUtilityDownloadTask>(
        utility_->downloadToURL(existing, "zeblo", "k", nullptr, onto.downloadCompletion()));
    ASSERT_TRUE(onto.waitForCompletion());
    ASSERT_TRUE(onto.error);
    // The codes of a failed move are errno values: EEXIST for a destination that is taken, and
    // ENOENT below for a missing directory.
    EXPECT_EQ(onto.error->code(), EEXIST);
    // The existing file was written with seed 3 and a length of 10, the object with seed 7 and a
    // length of 1000, so an overwrite would show.
    EXPECT_EQ(FileManager::contents(existing), patternBytes(10, 3));
    // A destination directory that does not exist: the move's error.
    Outcome nowhere;
    started<CLDStorageTransferUtilityDownloadTask>(utility_->downloadToURL(
        home() + "/no/such/dir/k.bin", "zeblo", "k", nullptr, nowhere.downloadCompletion()));
    ASSERT_TRUE(nowhere.waitForCompletion());
    ASSERT_TRUE(nowhere.error);
    EXPECT_EQ(nowhere.error->code(), ENOENT);

    // A file that is not there: the transport's error, and nothing stored.
    Outcome noFile;
    // The start itself succeeds, as started checks. The missing file is reported only through the
    // completion handler.
    started<CLDStorageTransferUtilityUploadTask>(utility_->uploadFile(
        home() + "/no-such-file", "zeblo", "ghost", std::nullopt, nullptr, noFile.uploadCompletion()));
    ASSERT_TRUE(noFile.waitForCompletion());
    ASSERT_TRUE(noFile.error);
    EXPECT_EQ(noFile.error->domain(), platform::kURLErrorDomain);
    EXPECT_FALSE(server().object("zeblo", "ghost").hasValue());

    // A pre-signed URL that cannot be made: the task fails, no callback runs.
    Outcome never;
    // The empty bucket name fails before there is a transfer, so the error is on the returned task
    // and the call does not go through started.
    const auto failed = utility_->uploadFile(writeFile("x", patternBytes(5)), "", "k", std::nullopt, nullptr,
                                             never.uploadCompletion());
    ASSERT_TRUE(failed->error());
    EXPECT_EQ(failed->error()->domain(), CLDStoragePresignedURLErrorDomain);
    EXPECT_EQ(failed->error()->code(), CLDStoragePresignedURLErrorBucketNameIsNil);
    EXPECT_EQ(never.completions, 0);
}

// A refusal's answer is read up to 64 KiB: a message that ends within
// them is reported, one that ends a byte past them is not.
TEST_F(TransferUtilityTest, ARefusalsAnswerIsReadUpToItsBound) {
    // The bound applies to the whole answer, markup included, not to the message alone.
    constexpr size_t kBound = 64 * 1024;
    // The code comes before the message, so it is still read when the end of the answer is cut
    // off. That is why every row expects AccessDenied.
    const std::string head = "<Error><Code>AccessDenied</Code><Message>", tail = "</Message>";
    struct Row {
        size_t length;
        bool messageRead;
    };
    // One byte below the bound, exactly at it and one byte above: only the last loses the end of
    // its message element.
    const Row rows[] = {{kBound - 1, true}, {kBound, true}, {kBound + 1, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        // Fills the answer up to the row's length. The head has 41 characters and the tail 10, so
        // the row at 65536 gets 65485 letters, and its closing tag ends on the last byte that is
        // read.
        const std::string message(row.length - head.size() - tail.size(), 'm');
        // Built as a value and written out as JSON because the body is computed, unlike the fixed
        // texts other tests pass.
        const Value fault = Value::makeDictionary({{Value("operation"), Value("PutObject")},
                                                   {Value("action"), Value("respond")},
                                                   {Value("status"), Value(int64_t{403})},
                                                   {Value("body"), Value(head + message + tail)}});
        server().addFault(*platform::JSON::writeString(fault));
        Outcome refused;
        started<CLDStorageTransferUtilityUploadTask>(
            utility_->uploadData(patternBytes(1000), "zeblo", "k", std::nullopt, nullptr, refused.uploadCompletion()));
        ASSERT_TRUE(refused.waitForCompletion());
        ASSERT_TRUE(refused.error);
        EXPECT_EQ(refused.error->code(), CLDStorageErrorAccessDenied);
        // A message that was not read is absent from the user info, and stringOr then gives an
        // empty string.
        EXPECT_EQ(refused.error->userInfo()["Message"].stringOr(), row.messageRead ? message : "");
    }
}

TEST_F(TransferUtilityTest, ADownloadIntoMemoryIsHeldToTheSessionsBound) {
    const Data object = patternBytes(300'000);
    Outcome stored;
    started<CLDStorageTransferUtilityUploadTask>(
        utility_->uploadData(object, "zeblo", "big.bin", std::nullopt, nullptr, stored.uploadCompletion()));
    ASSERT_TRUE(stored.waitForCompletion());
    ASSERT_FALSE(stored.error);

    // A bound a byte under the object's size, at it and a byte over.
    struct Row {
        int64_t bound;
        bool held;
    };
    const Row rows[] = {{300'000 - 1, false}, {300'000, true}, {300'000 + 1, true}};
    // Keeps the utility whose bound was too small, so the file download after the loop runs under
    // the very limit that refused the memory download.
    std::shared_ptr<CLDStorageTransferUtility> small;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bound);
        auto bounded = configuration();
        // A copy is changed and set back. The fixture's own utility, which stored the object, is
        // not affected.
        auto session = *bounded->sessionConfiguration();
        session.setMaximumResponseBodyBytes(row.bound);
        bounded->setSessionConfiguration(session);
        // The bound is part of the identifier, so each row has a utility and a session of its own.
        const auto utility = CLDStorageTransferUtility::utilityWithConfiguration(bounded, "test.bounded." + std::to_string(row.bound));
        Outcome inMemory;
        started<CLDStorageTransferUtilityDownloadTask>(
            utility->downloadDataFromBucket("zeblo", "big.bin", nullptr, inMemory.downloadCompletion()));
        ASSERT_TRUE(inMemory.waitForCompletion());
        if (row.held) {
            ASSERT_FALSE(inMemory.error) << inMemory.error->description();
            EXPECT_EQ(inMemory.data, object);
        } else {
            ASSERT_TRUE(inMemory.error);
            EXPECT_EQ(inMemory.error->code(), platform::kURLErrorDataLengthExceedsMaximum);
            EXPECT_FALSE(inMemory.data);
            small = utility;
        }
    }
    // Makes sure the refused row has run before its utility is used.
    ASSERT_TRUE(small);
    Outcome toFile;
    started<CLDStorageTransferUtilityDownloadTask>(
        small->downloadToURL(home() + "/big.bin", "zeblo", "big.bin", nullptr, toFile.downloadCompletion()));
    ASSERT_TRUE(toFile.waitForCompletion());
    EXPECT_FALSE(toFile.error);
    EXPECT_EQ(FileManager::contents(home() + "/big.bin"), object) << "a file is not bounded";
}

// The slow upload is there to be cancelled, the slow download to be suspended and resumed. Both
// must still be running when the lists are read.
TEST_F(TransferUtilityTest, CancelSuspendResumeTaskListsAndTheAllEventsSignal) {
    const Data object = patternBytes(1'200'000);
    Outcome stored;
    started<CLDStorageTransferUtilityUploadTask>(utility_->uploadFile(writeFile("object.bin", object),
                                                                      "zeblo", "object.bin", std::nullopt,
                                                                      nullptr, stored.uploadCompletion()));
    ASSERT_TRUE(stored.waitForCompletion());
    ASSERT_FALSE(stored.error);

    // Slow answers keep the transfers running while the test looks at them.
    server().addFault(R"({"operation": "PutObject", "action": "slow-body", "rate": 200000})");
    // The slow answers are set up only after the object has been stored, so that first upload is
    // not held back by them.
    server().addFault(R"({"operation": "GetObject", "action": "slow-body", "rate": 400000})");
    Outcome cancelled;
    auto expression = std::make_shared<CLDStorageTransferUtilityUploadExpression>();
    expression->uploadProgress = [&](const UploadTaskPtr&, int64_t, int64_t total, int64_t expected) {
        cancelled.progress(total, expected);
    };
    const auto upload = started<CLDStorageTransferUtilityUploadTask>(utility_->uploadData(
        patternBytes(2'000'000), "zeblo", "slow.bin", std::nullopt, expression, cancelled.uploadCompletion()));
    // Started without a completion handler, which is attached later while the download is running.
    const auto download = started<CLDStorageTransferUtilityDownloadTask>(
        utility_->downloadDataFromBucket("zeblo", "object.bin", nullptr, nullptr));
    // The list comes as a task of its own, so its result may be read only after the wait.
    auto all = utility_->getAllTasks();
    all->waitUntilFinished();
    ASSERT_EQ(all->result().count(), 2u);
    // The list holds the same task objects that the starts returned, the upload before the
    // download.
    EXPECT_EQ(all->result().at(0).as<CLDStorageTransferUtilityUploadTask>(), upload);
    EXPECT_EQ(all->result().at(1).as<CLDStorageTransferUtilityDownloadTask>(), download);
    auto downloads = utility_->getDownloadTasks();
    downloads->waitUntilFinished();
    EXPECT_EQ(downloads->result().count(), 1u);

    // Waits until some bytes have gone out, so the cancel meets a transfer under way. The
    // emptiness check must come first, as back on an empty vector is undefined.
    ASSERT_TRUE(cancelled.waitFor([&] { return !cancelled.totals.empty() && cancelled.totals.back() > 0; }));
    upload->cancel();
    ASSERT_TRUE(cancelled.waitForCompletion());
    ASSERT_TRUE(cancelled.error);
    // A cancelled transfer still completes, with the transport's cancelled code as its error.
    EXPECT_EQ(cancelled.error->code(), platform::kURLErrorCancelled);
    EXPECT_TRUE(clearedEventually(*upload));
    upload->cancel(); // without a session task: nothing

    // Callbacks attached afterwards reach the running download; it is held
    // while suspended and finishes once resumed, and then the stored
    // background-events handler runs, once.
    Outcome reattached;
    // The two block parameters are references, and what is assigned to them becomes the task's
    // callbacks. The null first argument leaves uploads alone.
    utility_->enumerateToAssignBlocks(
        nullptr, [&](const DownloadTaskPtr& task, CLDStorageTransferUtilityDownloadProgressBlock& progress,
                     CLDStorageTransferUtilityDownloadCompletionHandlerBlock& completion) {
            EXPECT_EQ(task, download);
            progress = [&](const DownloadTaskPtr&, int64_t, int64_t total, int64_t expected) {
                reattached.progress(total, expected);
            };
            completion = reattached.downloadCompletion();
        });
    // Atomic because the handler need not run on the thread that reads the count.
    std::atomic<int> eventsHandled = 0;
    // Meant for a different session identifier, so it must not reach this utility. It adds 100 and
    // not 1, so a wrongly delivered call would show in the final count.
    CLDStorageTransferUtility::interceptApplicationHandleEventsForBackgroundURLSession(
        "another", [&] { eventsHandled += 100; });
    // Set while the download is still unfinished, so it is in place when the session's last
    // transfer ends.
    utility_->setBackgroundURLSessionCompletionHandler([&] { ++eventsHandled; });
    download->suspend();
    EXPECT_EQ(download->sessionTask()->state(), platform::URLSessionTaskState::Suspended);
    download->resume();
    ASSERT_TRUE(reattached.waitForCompletion());
    EXPECT_FALSE(reattached.error);
    EXPECT_EQ(reattached.data, object);
    EXPECT_EQ(reattached.totals.back(), 1'200'000);
    // Polled, since the completion handler that woke the test does not mark the moment the events
    // handler runs.
    EXPECT_TRUE(eventually([&] { return eventsHandled != 0; }));
    EXPECT_EQ(eventsHandled, 1);
}

// The utility finds such a task by asking its session, and wraps it in a transfer task that knows
// no bucket or key.
TEST_F(TransferUtilityTest, ASessionTaskTheUtilityDidNotStartGetsATaskOfItsOwn) {
    const std::string file = writeFile("foreign.bin", patternBytes(1000));
    // Created on the session directly and not yet resumed, so nothing is sent until the task has
    // been listed and has a completion handler.
    auto sessionTask = utility_->session()->uploadTaskFromFile(
        platform::URLRequest("https://storage.cloud.test/zeblo/unsigned"), file);
    auto listed = utility_->getUploadTasks();
    listed->waitUntilFinished();
    ASSERT_EQ(listed->result().count(), 1u);
    const auto task = listed->result().at(0).as<CLDStorageTransferUtilityUploadTask>();
    EXPECT_EQ(task->sessionTask(), sessionTask);
    EXPECT_FALSE(task->bucket());
    EXPECT_FALSE(task->key());
    // A second look-up gives the same object as the list did, so callbacks set on it are not lost.
    EXPECT_EQ(utility_->getUploadTask(sessionTask), task);
    EXPECT_FALSE(utility_->getDownloadTask(sessionTask)) << "an upload has no download task";

    Outcome outcome;
    utility_->enumerateToAssignBlocks(
        [&](const UploadTaskPtr&, CLDStorageTransferUtilityUploadProgressBlock&,
            CLDStorageTransferUtilityUploadCompletionHandlerBlock& completion) {
            completion = outcome.uploadCompletion();
        },
        nullptr);
    // Only now does the request go out. It has no signature, so the refusal is what proves that
    // the attached handler is called.
    sessionTask->resume();
    ASSERT_TRUE(outcome.waitForCompletion());
    ASSERT_TRUE(outcome.error) << "an unsigned request is refused";
    EXPECT_EQ(outcome.error->code(), CLDStorageErrorAccessDenied);
}

// Needs no server: the task is made without a session, and the expression is only applied to a
// request object.
TEST(TransferUtilityObjects, TasksAndExpressions) {
    CLDStorageTransferUtilityUploadTask upload;
    const auto expression = upload.expression();
    EXPECT_EQ(upload.expression(), expression) << "made once, on the first read";
    EXPECT_EQ(upload.taskIdentifier(), 0u);
    // Without a session task these three do nothing, and the test passes simply by getting through
    // them.
    upload.cancel();
    upload.suspend();
    upload.resume();
    EXPECT_EQ(expression->requestParameters().count(), 0u);

    CLDStorageGetPreSignedURLRequest request;
    // The value comes first and the name second. They are the same here, but not in the calls
    // below.
    request.setValueForRequestParameter("kept", "kept");
    expression->assignRequestParameters(request);
    EXPECT_EQ(request.requestParameters().count(), 1u) << "no parameters leave the request's alone";
    expression->setValueForRequestParameter(std::nullopt, "empty");
    expression->setValueForRequestParameter("1", "n");
    expression->assignRequestParameters(request);
    // The expression's parameters are added to those the request already has. One without a value
    // is kept as null and not dropped.
    EXPECT_EQ(request.requestParameters(),
              Value::makeDictionary({{"empty", Value::null()}, {"kept", "kept"}, {"n", "1"}}));
    // Taken before the value changes from 1 to 2, so it would show the 2 if it shared storage with
    // the expression.
    const Value copy = expression->requestParameters();
    expression->setValueForRequestParameter("2", "n");
    EXPECT_EQ(copy["n"], Value("1")) << "a copy, not the expression's own";
}

TEST(TransferUtilityRegistry, TheEventsHandlerGoesToTheUtilitiesOfItsIdentifier) {
    // The keys are placeholders, as no request is sent in this test.
    auto configuration = CLDServiceConfiguration::configurationWithRegion(
        CLDRegionUSEast1, CLDStaticCredentialsProvider::credentialsWithAccessKey("AK", "SK"));
    CLDStorageTransferUtility::registerStorageTransferUtilityWithConfiguration(configuration, "voice");
    CLDStorageTransferUtility::registerStorageTransferUtilityWithConfiguration(configuration, "other");
    const auto voice = CLDStorageTransferUtility::StorageTransferUtilityForKey("voice");
    ASSERT_TRUE(voice);
    // The key under which a utility is registered becomes the last part of its session identifier,
    // after the default identifier and a dot.
    EXPECT_EQ(voice->sessionIdentifier(), CLDStorageTransferUtility::defaultIdentifier() + ".voice");
    EXPECT_EQ(voice->session()->configuration().identifier(), voice->sessionIdentifier());
    EXPECT_TRUE(voice->configuration()->userAgent().ends_with(" transfer-utility"));
    EXPECT_FALSE(configuration->userAgent().ends_with(" transfer-utility"))
        << "the caller's configuration stays as it was";
    // The handler is routed by the full session identifier, not by the registration key, and must
    // reach that one utility only.
    CLDStorageTransferUtility::interceptApplicationHandleEventsForBackgroundURLSession(
        voice->sessionIdentifier(), [] {});
    EXPECT_TRUE(voice->backgroundURLSessionCompletionHandler());
    EXPECT_FALSE(CLDStorageTransferUtility::StorageTransferUtilityForKey("other")
                     ->backgroundURLSessionCompletionHandler());
    // The registry is shared by the whole process, so the entries must be taken out again or later
    // tests would find them.
    CLDStorageTransferUtility::removeStorageTransferUtilityForKey("voice");
    CLDStorageTransferUtility::removeStorageTransferUtilityForKey("other");
    EXPECT_FALSE(CLDStorageTransferUtility::StorageTransferUtilityForKey("voice"));
}

// ---------------------------------------------------------------- the temporary directory

class TemporaryDirectoryTest : public ::testing::Test {
protected:
    // No server is involved, and the identifier is passed on unchanged, so a test can work out the
    // directory's name from the same string.
    static std::shared_ptr<CLDStorageTransferUtility> makeUtility(const std::string& identifier) {
        auto configuration = CLDServiceConfiguration::configurationWithRegion(
            CLDRegionUSEast1, CLDStaticCredentialsProvider::credentialsWithAccessKey("AK", "SK"));
        return CLDStorageTransferUtility::utilityWithConfiguration(configuration, identifier);
    }
};

TEST_F(TemporaryDirectoryTest, ThePrivateDirectoryLosesOnlyTheUtilitysOwnOldFiles) {
    // Virtual time starts at the present moment, and the test then moves it by hand instead of
    // waiting for files to age.
    platform::Clock::useVirtual(platform::Clock::unixNow());
    const auto utility = makeUtility("cleanup");
    const std::string directory = utility->temporaryDirectoryPath();
    // The name is the MD5 text of the identifier, so two utilities with different identifiers do
    // not share a directory.
    EXPECT_EQ(directory, platform::Directories::temporary() + "/" + cld_md5String("cleanup"));
    // lstat does not follow a symbolic link, so the mode checked is that of the entry itself. The
    // mask leaves the permission bits, and only the owner may have any.
    struct stat info {};
    ASSERT_EQ(::lstat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const std::string own = directory + "/" + platform::ProcessInfo::globallyUniqueString() + ".tmp";
    const std::string foreign = directory + "/notes.txt";
    // The name fits the utility's pattern in every way, so only the check that it is a regular
    // file can keep it.
    const std::string ownNamedDirectory =
        directory + "/" + platform::ProcessInfo::globallyUniqueString() + ".tmp";
    // Names of the utility's length and extension that are not a UUID's
    // text, and a UUID's text one character off the length: not its files.
    const std::string uuid = platform::ProcessInfo::globallyUniqueString();
    // The first dash of a UUID's text is at index 8. The swap moves it to index 9 and keeps the
    // length: 01234567-89AB becomes 012345678-9AB.
    std::string dashMoved = uuid;
    std::swap(dashMoved[8], dashMoved[9]);
    // Each name breaks one part of the pattern, so a looser check, by length or by characters
    // alone, would delete at least one of them.
    const std::vector<std::string> lookalikes = {
        directory + "/" + std::string(36, 'A') + ".tmp",  // hex without the dashes
        directory + "/" + std::string(36, '-') + ".tmp",  // dashes only
        directory + "/" + dashMoved + ".tmp",             // a dash out of place
        directory + "/G" + uuid.substr(1) + ".tmp",       // a letter that is not hex
        directory + "/" + uuid.substr(1) + ".tmp",        // one character short
        directory + "/" + uuid + "0.tmp",                 // one character long
    };
    ASSERT_TRUE(FileManager::writeAtomically(own, patternBytes(10)));
    ASSERT_TRUE(FileManager::writeAtomically(foreign, patternBytes(10)));
    ASSERT_TRUE(FileManager::createDirectory(ownNamedDirectory, false));
    for (const std::string& path : lookalikes) ASSERT_TRUE(FileManager::writeAtomically(path, patternBytes(10)));
    // The dates are set by hand from the virtual clock, because the file system stamps new files
    // with real time. All the entries thus have exactly the same age.
    const double written = platform::Clock::unixNow();
    for (const std::string& path : {own, foreign, ownNamedDirectory})
        ASSERT_TRUE(FileManager::setModificationDate(path, platform::Date::fromUnixTime(written)));
    for (const std::string& path : lookalikes)
        ASSERT_TRUE(FileManager::setModificationDate(path, platform::Date::fromUnixTime(written)));

    // Nanoseconds: 3059 seconds here and 2 more below. The age limit therefore lies between 3059
    // and 3061 seconds, and the two clean-ups check one side each.
    platform::Clock::advance(3059'000'000'000);
    utility->cleanUpTemporaryDirectory();
    EXPECT_TRUE(FileManager::fileExists(own)) << "3059 seconds old";
    platform::Clock::advance(2'000'000'000);
    utility->cleanUpTemporaryDirectory();
    EXPECT_FALSE(FileManager::fileExists(own)) << "3061 seconds old";
    EXPECT_TRUE(FileManager::fileExists(foreign)) << "not the utility's";
    EXPECT_TRUE(FileManager::fileExists(ownNamedDirectory)) << "not a file the utility wrote";
    // These are as old as the file that was just removed, so only their names have saved them.
    for (const std::string& path : lookalikes) EXPECT_TRUE(FileManager::fileExists(path)) << path << " is not the utility's";
    // The clock setting is shared by the process, so it is put back for the tests that follow.
    platform::Clock::useReal();
}

TEST_F(TemporaryDirectoryTest, ADirectoryThatIsNotPrivateIsNotWrittenTo) {
    const std::string elsewhere = platform::Directories::temporary() + "/elsewhere";
    ASSERT_TRUE(FileManager::createDirectory(elsewhere, true));
    // The very path the utility will work out for its identifier. The link is put there before the
    // utility is made, so the utility finds it already in place.
    const std::string hijacked = platform::Directories::temporary() + "/" + cld_md5String("hijacked");
    std::filesystem::create_directory_symlink(elsewhere, hijacked);
    const auto utility = makeUtility("hijacked");

    int callbacks = 0;
    UploadTaskPtr seen;
    // Does not go through started, because here the start must fail. The error is reported twice,
    // on the returned task and through the completion handler.
    const auto task = utility->uploadData(
        patternBytes(10), "zeblo", "k", std::nullopt, nullptr, [&](const UploadTaskPtr& t, const ErrorPtr& error) {
            ++callbacks;
            seen = t;
            EXPECT_EQ(error->code(), CLDStorageTransferUtilityErrorTemporaryDirectory);
        });
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->domain(), CLDStorageTransferUtilityErrorDomain);
    // Checked without a wait, so the handler must have run before uploadData returned.
    EXPECT_EQ(callbacks, 1);
    // The task given to the handler knows its bucket but never got a session task, hence the
    // identifier of zero.
    EXPECT_EQ(seen->bucket(), "zeblo");
    EXPECT_EQ(seen->taskIdentifier(), 0u);
    // Nothing was written through the link into the directory it points to.
    EXPECT_TRUE(FileManager::contentsOfDirectory(elsewhere)->empty());
}

} // namespace
