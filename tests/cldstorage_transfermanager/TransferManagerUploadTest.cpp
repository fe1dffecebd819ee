// Uploads through the transfer manager to the local storage server over TLS
// with the production host names: one request or parts, pause and resume
// (also in a new process), cancel, retries, failures and clock skew.

#include "TransferFixture.h"

#include "CLDStorage/Client/CLDStorageErrors.h"
#include "CLDStorage/TransferManager/CLDStorageTransferManagerErrors.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/DispatchSemaphore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace transfer_test;
using storage_test::patternBytes;
using storage_test::wait;

namespace {

// Drives uploads of real files through the manager and checks the server's side of each: the order
// of its logged operations, the SHA-256 of the stored object and whether a multipart upload is
// left open. A file up to kPart bytes goes out in one request; a larger one is created, sent part
// by part and completed. Tests of interruption stop an upload at a known point, either with
// startSlowSecondPart() or with a gate held by the server, and then pause, cancel, change the file
// or drop the manager. Any fault has to be added before the upload that is to meet it.
class TransferManagerUploadTest : public TransferFixture {
protected:
    // Starts an upload whose part 2 arrives slowly and returns once part 2 is
    // on its way (the caller then pauses or cancels).
    CLDTaskPtr startSlowSecondPart(const std::shared_ptr<CLDStorageTransferManagerUploadRequest>& request) {
        // Slowing part 2 keeps it in flight long enough for the caller to act. Part 1 is sent at
        // full speed and is already confirmed by then.
        server().addFault(
            R"({"operation": "UploadPart", "partNumber": 2, "action": "slow-body", "rate": 1500000})");
        // Shared ownership is needed because the request holds the progress callback beyond this
        // method, and reports go on arriving after the wait below has ended.
        auto inPartTwo = std::make_shared<platform::DispatchSemaphore>(0);
        auto signalled = std::make_shared<std::atomic<bool>>(false);
        request->setUploadProgress([inPartTwo, signalled](int64_t, int64_t total, int64_t) {
            // The total runs over the whole upload, so passing kPart + 300000 means that part 1 is
            // out and about 300000 bytes of part 2 have followed.
            if (total > static_cast<int64_t>(kPart) + 300000 && !signalled->exchange(true))
                inPartTwo->signal();
        });
        CLDTaskPtr task = manager().upload(request);
        EXPECT_TRUE(inPartTwo->wait(platform::deadlineAfter(60)));
        // The task is returned unfinished, and the caller has to wait for it after pausing,
        // cancelling or letting go of the manager.
        return task;
    }
};

TEST_F(TransferManagerUploadTest, FilesArriveByteIdenticalInOneRequestOrInParts) {
    struct Case {
        uint64_t size;
        std::vector<std::string> operations;
    };
    // The border lies just above kPart: that size still takes one PutObject, while one byte more
    // takes two parts. In the same way 2 * kPart fills two parts exactly, without an empty third,
    // and one byte more opens a third.
    const Case cases[] = {
        {1024, {"PutObject"}},
        {0, {"PutObject"}},
        {kPart, {"PutObject"}},
        {kPart + 1, {"CreateMultipartUpload", "UploadPart", "UploadPart", "CompleteMultipartUpload"}},
        // Exactly two whole parts, and a byte either side of that.
        {2 * kPart - 1, {"CreateMultipartUpload", "UploadPart", "UploadPart", "CompleteMultipartUpload"}},
        {2 * kPart, {"CreateMultipartUpload", "UploadPart", "UploadPart", "CompleteMultipartUpload"}},
        {2 * kPart + 1,
         {"CreateMultipartUpload", "UploadPart", "UploadPart", "UploadPart", "CompleteMultipartUpload"}},
        {12 << 20,
         {"CreateMultipartUpload", "UploadPart", "UploadPart", "UploadPart", "CompleteMultipartUpload"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Clears the server between rows, since the whole log is compared below and must hold this
        // file's operations alone.
        server().reset();
        const auto data = patternBytes(c.size);
        const std::string key = "voice-" + std::to_string(c.size) + ".wav";
        auto request = uploadRequest(key, writeFile(key, data));
        const CLDTaskPtr task = wait(manager().upload(request));
        ASSERT_FALSE(task->error()) << task->error()->description();
        auto output = task->result().as<CLDStorageTransferManagerUploadOutput>();
        ASSERT_TRUE(output);
        EXPECT_FALSE(output->ETag.stringOr().empty());
        EXPECT_EQ(request->state.load(), CLDStorageTransferManagerRequestStateCompleted);
        // The request lets go of the service request it was running once the transfer is over.
        EXPECT_FALSE(request->internalRequest());
        EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());

        EXPECT_EQ(server().object("zeblo", key)["sha256"].stringOr(), sha256(data));
        const Value log = server().log();
        std::vector<std::string> operations;
        for (size_t i = 0; i < log.count(); ++i) {
            operations.push_back(log.at(i)["operation"].stringOr());
            // Checked for each logged request, so a bad signature on a single part would show even
            // if the upload as a whole went through.
            EXPECT_EQ(log.at(i)["signature"].stringOr(), "ok");
        }
        EXPECT_EQ(operations, c.operations);
        // Parts are cut into files of their own in the temporary folder, and each of them must be
        // gone when the upload ends.
        EXPECT_EQ(partFilesLeft(), 0u);
        if (c.operations.size() > 1) {
            const Value completed = lastEntry("CompleteMultipartUpload")["parts"];
            // Two of the operations are the create and the complete, so five operations mean three
            // parts in the completing request.
            ASSERT_EQ(completed.count(), c.operations.size() - 2);
            for (size_t i = 0; i < completed.count(); ++i)
                EXPECT_EQ(completed.at(i).integerValue(), static_cast<int64_t>(i + 1))
                    << "parts completed in order";
        }
    }
}

TEST_F(TransferManagerUploadTest, PauseDuringPartTwoThenResumeSendsOnlyTheRemainingParts) {
    const auto data = patternBytes(12 << 20);
    auto request = uploadRequest("paused.wav", writeFile("paused.wav", data));
    const CLDTaskPtr first = startSlowSecondPart(request);
    // The task checked here is that of the pause itself. The upload's own task ends with the
    // paused error and is waited for next.
    ASSERT_FALSE(request->pause()->error());
    wait(first);
    ASSERT_TRUE(first->error());
    EXPECT_EQ(first->error()->domain(), CLDStorageTransferManagerErrorDomain);
    EXPECT_EQ(first->error()->code(), CLDStorageTransferManagerErrorPaused);
    EXPECT_EQ(request->state.load(), CLDStorageTransferManagerRequestStatePaused);
    // The number stays at the part that was cut off, which is where the resumed upload has to
    // begin.
    EXPECT_EQ(request->currentUploadingPartNumber.load(), 2u);
    EXPECT_FALSE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil())
        << "a paused transfer stays cached";
    EXPECT_EQ(entries("CompleteMultipartUpload").count(), 0u);

    // Forgets the first attempt, so the create and the part requests counted below belong to the
    // resumed upload.
    server().clearLog();
    std::vector<std::array<int64_t, 3>> reports;
    std::mutex mutex;
    // Replaces the callback set by startSlowSecondPart(). It writes to locals of this test, which
    // is sound because the upload is waited for before they go out of scope.
    request->setUploadProgress([&](int64_t now, int64_t total, int64_t expected) {
        // Reports may come from another thread than the test's, so the list is locked both here
        // and where it is read.
        std::lock_guard lock(mutex);
        reports.push_back({now, total, expected});
    });
    const CLDTaskPtr second = wait(manager().upload(request));
    ASSERT_FALSE(second->error()) << second->error()->description();
    EXPECT_EQ(entries("CreateMultipartUpload").count(), 0u);
    // Part 1 is not sent again, and the interrupted part 2 goes out whole. The missing create
    // above shows that both joined the upload already open on the server.
    EXPECT_EQ(parts("UploadPart"), (std::vector<std::pair<int64_t, int64_t>>{{2, 200}, {3, 200}}));
    EXPECT_EQ(server().object("zeblo", "paused.wav")["sha256"].stringOr(), sha256(data));
    std::lock_guard lock(mutex);
    ASSERT_FALSE(reports.empty());
    EXPECT_GT(reports.front()[1], static_cast<int64_t>(kPart)) << "part 1 counts from the first report on";
    EXPECT_EQ(reports.back()[1], static_cast<int64_t>(data.size()));
    // The expected total is the size of the whole file, 12582912 bytes, and not of the two parts
    // that were left.
    for (const auto& report : reports)
        EXPECT_EQ(report[2], static_cast<int64_t>(data.size()));
}

TEST_F(TransferManagerUploadTest, ANewProcessResumesAPausedUploadFromTheCache) {
    const auto data = patternBytes(12 << 20);
    const std::string secret = "c2CyibB7DIH1w2HelCAoBVwblY8cUSTsyvaulC==";
    auto request = uploadRequest("restart.wav", writeFile("restart.wav", data));
    request->SSECustomerAlgorithm = Value("AES256");
    // The customer key is set so that the cached request has something confidential in it, for the
    // check of the disk files below.
    request->SSECustomerKey = Value(secret);
    const CLDTaskPtr first = startSlowSecondPart(request);
    request->pause();
    wait(first);
    ASSERT_TRUE(first->error());

    // What the disk keeps is private and holds no secret.
    const std::string root =
        platform::Directories::temporary() + "/" + CLDStorageTransferManager::defaultCacheName();
    struct stat status {};
    ASSERT_EQ(::stat(root.c_str(), &status), 0);
    // Masking with 0777 leaves the permission bits, and 0700 gives access to the owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Looks for the key in the raw bytes of each cached file, so it would be found whatever
        // format the file has.
        EXPECT_EQ(contents.find(secret), std::string::npos) << entry.path();
    }
    // Without a file to look at, the search above would pass without having checked anything.
    EXPECT_GT(files, 0u);

    // The next process: a new manager on the same cache, no request objects.
    const std::string key = request->cacheIdentifier.stringOr();
    // The test drops its own request object, so what the new manager resumes has to come from the
    // cache and not from this variable.
    request.reset();
    // The new manager uses the same identifier, which is the test's name, and so finds the entries
    // of the one before it.
    restartManager();
    server().clearLog();
    std::vector<std::shared_ptr<CLDRequest>> seen;
    // The callback is handed the restored request, which the test has no other way to reach.
    const CLDTaskPtr resumed =
        wait(manager().resumeAll([&](const std::shared_ptr<CLDRequest>& cached) { seen.push_back(cached); }));
    ASSERT_FALSE(resumed->error()) << resumed->error()->description();
    ASSERT_EQ(seen.size(), 1u);
    auto restored = std::dynamic_pointer_cast<CLDStorageTransferManagerUploadRequest>(seen[0]);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->cacheIdentifier.stringOr(), key);
    // The price of keeping the key off the disk: the restored request comes back without it, while
    // the cache identifier and the upload's progress are restored.
    EXPECT_TRUE(restored->SSECustomerKey.isNil());
    ASSERT_EQ(resumed->result().count(), 1u);
    EXPECT_TRUE(resumed->result().at(0).as<CLDStorageTransferManagerUploadOutput>());
    EXPECT_EQ(entries("CreateMultipartUpload").count(), 0u);
    EXPECT_EQ(parts("UploadPart"), (std::vector<std::pair<int64_t, int64_t>>{{2, 200}, {3, 200}}));
    EXPECT_EQ(server().object("zeblo", "restart.wav")["sha256"].stringOr(), sha256(data));
}

TEST_F(TransferManagerUploadTest, CancelAbortsTheMultipartUploadOnTheServer) {
    auto request = uploadRequest("cancelled.wav", writeFile("cancelled.wav", patternBytes(12 << 20)));
    const CLDTaskPtr task = startSlowSecondPart(request);
    ASSERT_FALSE(request->cancel()->error());
    wait(task);
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->domain(), CLDStorageTransferManagerErrorDomain);
    EXPECT_EQ(task->error()->code(), CLDStorageTransferManagerErrorCancelled);
    // A cancelled transfer stays in the canceling state for good, and it is this state that makes
    // the manager refuse it further down.
    EXPECT_EQ(request->state.load(), CLDStorageTransferManagerRequestStateCanceling);
    // The abort may reach the server after the upload's task has ended, so it is waited for
    // instead of being read from the log at once.
    ASSERT_TRUE(eventually("AbortMultipartUpload"));
    EXPECT_EQ(lastEntry("AbortMultipartUpload")["status"].integerValue(), 204);
    // Ties the abort to this very upload. The request keeps its upload id after the cancel.
    EXPECT_EQ(lastEntry("AbortMultipartUpload")["query"].stringOr(),
              "uploadId=" + request->uploadId.stringOr());
    EXPECT_EQ(entries("CompleteMultipartUpload").count(), 0u);
    EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());
    EXPECT_EQ(partFilesLeft(), 0u);
    // Refused on the spot: the task is read without waiting.
    const CLDTaskPtr again = manager().upload(request);
    ASSERT_TRUE(again->error());
    EXPECT_EQ(again->error()->code(), CLDStorageTransferManagerErrorCancelled);
}

TEST_F(TransferManagerUploadTest, AManagerThatGoesAwayFailsItsUploadInsteadOfCompletingIt) {
    auto request = uploadRequest("orphan.wav", writeFile("orphan.wav", patternBytes(12 << 20)));
    const CLDTaskPtr task = startSlowSecondPart(request);
    // Lets go of the fixture's manager while part 2 is on its way. The running upload must not
    // depend on it, and TearDown allows for a manager that is gone.
    manager_.reset();
    wait(task);
    ASSERT_TRUE(task->isCompleted());
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->domain(), CLDStorageTransferManagerErrorDomain);
    EXPECT_EQ(task->error()->code(), CLDStorageTransferManagerErrorCancelled);
    EXPECT_EQ(task->error()->localizedDescription(), "The transfer manager of this transfer has gone away.");
    // Part 2 is answered with 200 but part 3 is not sent, so the loss of the manager is noticed
    // between two parts.
    EXPECT_EQ(parts("UploadPart"), (std::vector<std::pair<int64_t, int64_t>>{{1, 200}, {2, 200}}))
        << "the part in flight finished";
    EXPECT_NE(request->state.load(), CLDStorageTransferManagerRequestStateCompleted);
    EXPECT_EQ(entries("CompleteMultipartUpload").count(), 0u);
}

// An upload that failed with its service-side upload open keeps its resume
// entry; given up by its caller (whose file is gone), the entry goes and the
// upload is aborted. The work waits on the manager's queue (held here by a
// gate), never on the caller's thread: abandoning returns at once, and
// nothing has changed until the queue runs. One with no entry asks nothing.
TEST_F(TransferManagerUploadTest, AnAbandonedUploadIsRemovedAndAbortedOnTheManagersQueue) {
    // The count of 100 keeps the refusal in place for any repeated send of part 2, so the upload
    // fails for good after part 1 was stored.
    server().addFault(R"({"operation": "UploadPart", "partNumber": 2, "action": "status", "status": 403, "code": "AccessDenied", "count": 100})");
    auto request = uploadRequest("abandoned.wav", writeFile("abandoned.wav", patternBytes(kPart + 1000)));
    const CLDTaskPtr failed = wait(manager().upload(request));
    ASSERT_TRUE(failed->error());
    const std::string entry = request->cacheIdentifier.stringOr();
    ASSERT_FALSE(manager().cache()->objectForKey(entry).isNil()) << "kept to be resumed";
    // The server still holds the open upload, which gives the later abort something to remove.
    ASSERT_EQ(server().uploads().count(), 1u);

    auto gate = std::make_shared<platform::DispatchSemaphore>(0);
    // Blocks the manager's queue before the abandon is asked for, so the checks that follow run at
    // a moment when the queued work cannot have begun. The deadline frees the queue even if the
    // test stops before signalling.
    manager().queue()->async([gate] { gate->wait(platform::deadlineAfter(60)); });
    const CLDTaskPtr abandoned = manager().abandonUpload(request);
    EXPECT_FALSE(abandoned->isCompleted()) << "the caller never waits for the work";
    EXPECT_FALSE(manager().cache()->memoryCache()->objectForKey(entry).isNil()) << "nothing done on the caller's thread";
    gate->signal();
    wait(abandoned);
    EXPECT_FALSE(abandoned->error() || abandoned->exception());
    EXPECT_TRUE(manager().cache()->objectForKey(entry).isNil());
    // The entry is gone as soon as the task ends, but the server may hear of the abort later,
    // hence the wait.
    EXPECT_TRUE(eventually([] { return server().uploads().count() == 0; })) << "the upload was aborted";
    EXPECT_EQ(entries("AbortMultipartUpload").count(), 1u);

    // The first call removed the resume entry, so the second finds none and finishes without
    // sending anything.
    wait(manager().abandonUpload(request));
    EXPECT_EQ(entries("AbortMultipartUpload").count(), 1u) << "an upload no longer kept is not aborted again";
}

TEST_F(TransferManagerUploadTest, ServiceUnavailableOnPartTwoIsRetried) {
    // The 503 comes without a body, so the status alone has to be enough to make the part worth
    // another try. A fault without a count meets one request, and the second send goes through.
    server().addFault(
        R"({"operation": "UploadPart", "partNumber": 2, "action": "status", "status": 503, "body": false})");
    const auto data = patternBytes(12 << 20);
    auto request = uploadRequest("retried.wav", writeFile("retried.wav", data));
    const CLDTaskPtr task = wait(manager().upload(request));
    ASSERT_FALSE(task->error()) << task->error()->description();
    // The failed send is repeated before part 3 starts, and part 1 is left alone. A restart of the
    // whole upload would show a second part 1 here.
    EXPECT_EQ(parts("UploadPart"),
              (std::vector<std::pair<int64_t, int64_t>>{{1, 200}, {2, 503}, {2, 200}, {3, 200}}));
    EXPECT_EQ(server().object("zeblo", "retried.wav")["sha256"].stringOr(), sha256(data));
}

// The service completes the upload and its answer is lost on the way (a
// proxy dropping a connection idle while the service works). Once the upload
// is gone (ListParts), what the service holds decides: the upload is a
// success when the object the parts make is there, and a failure when the
// key holds anything else or nothing.
TEST_F(TransferManagerUploadTest, ACompletionWhoseAnswerIsLostIsConfirmedByTheStoredObject) {
    const auto data = patternBytes(kPart + 1000);
    struct Case {
        const char* name;
        const char* fault;
        bool otherObjectThere; // the key already holds an object of the same size
        bool stored;
    };
    // In the first two rows the server does complete the upload and the client does not hear of
    // it, once or at each send. In the last two it says that the upload is gone although nothing
    // was put together, so the same doubt must end in a failure.
    const Case cases[] = {
        {"answer lost once", R"({"operation": "CompleteMultipartUpload", "action": "lose-answer", "count": 1})", false, true},
        {"answer lost at every send", R"({"operation": "CompleteMultipartUpload", "action": "lose-answer", "count": 9})", false, true},
        {"upload gone, nothing stored",
         R"({"operation": "CompleteMultipartUpload", "action": "status", "status": 404, "code": "NoSuchUpload", "count": 1})", false,
         false},
        {"upload gone, another object of the size under the key",
         R"({"operation": "CompleteMultipartUpload", "action": "status", "status": 404, "code": "NoSuchUpload", "count": 1})", true,
         false},
    };
    // The service no longer lists the upload in the rows where it says it is gone.
    const std::string listedGone = R"({"operation": "ListParts", "action": "status", "status": 404, "code": "NoSuchUpload", "count": 9})";
    // Numbers the keys so that each row has one of its own.
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().reset();
        const std::string key = "lost-answer-" + std::to_string(++row) + ".wav";
        if (c.otherObjectThere) {
            auto put = std::make_shared<CLDStoragePutObjectRequest>();
            put->bucket = Value("zeblo");
            put->key = Value(key);
            // Zeros of the same length as the file: the size of the object under the key matches,
            // so the size cannot be taken as proof that the upload was stored.
            put->body = Value(platform::Data(data.size(), 0x00));
            put->contentLength = Value(static_cast<int64_t>(data.size()));
            ASSERT_FALSE(wait(manager().storage()->putObject(put))->error());
        }
        server().addFault(c.fault);
        // In the stored rows the completion itself closes the upload on the server. In the others
        // the parts are still there, so the listing has to be made to say that the upload is gone.
        if (!c.stored)
            server().addFault(listedGone);
        auto request = uploadRequest(key, writeFile(key, data));
        const CLDTaskPtr task = wait(manager().upload(request));
        const Value completions = entries("CompleteMultipartUpload");
        // The number of sends depends on how often the answer is lost, so at least one is asked
        // for here. The rows with nothing stored check for exactly one below.
        ASSERT_GE(completions.count(), 1u);
        EXPECT_EQ(entries("HeadObject").count(), 1u) << "the service is asked what it holds before anything is reported";
        if (c.stored) {
            ASSERT_FALSE(task->error()) << task->error()->description();
            const auto output = task->result().as<CLDStorageTransferManagerUploadOutput>();
            ASSERT_TRUE(output);
            // The last three characters are a dash, the part count and the closing quote. kPart +
            // 1000 bytes make two parts, so the tag ends in -2 and is that of an object put
            // together from parts.
            EXPECT_EQ(output->ETag.stringOr().substr(output->ETag.stringOr().size() - 3), "-2\"");
            EXPECT_EQ(request->state.load(), CLDStorageTransferManagerRequestStateCompleted);
            EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());
            EXPECT_EQ(completions.at(0)["answer"].stringOr(), "lost");
            EXPECT_EQ(server().object("zeblo", key)["sha256"].stringOr(), sha256(data));
        } else {
            ASSERT_TRUE(task->error()) << "an object that is not the upload's is never a success";
            EXPECT_EQ(task->error()->domain(), CLDStorageTransferManagerErrorDomain);
            EXPECT_EQ(task->error()->code(), CLDStorageTransferManagerErrorNotStored);
            EXPECT_NE(task->error()->localizedDescription().find("the upload is no longer open and the key holds"),
                      std::string::npos)
                << task->error()->localizedDescription();
            const auto underlying = task->error()->userInfoValue(platform::kUnderlyingErrorKey).as<platform::Error>();
            ASSERT_TRUE(underlying) << "the service's own answer stays beneath";
            // The transfer manager's error wraps the service's, so a caller can still see that the
            // upload was unknown to it.
            EXPECT_EQ(underlying->code(), CLDStorageErrorNoSuchUpload);
            EXPECT_EQ(completions.count(), 1u);
            EXPECT_EQ(entries("AbortMultipartUpload").count(), 0u) << "a gone upload is not aborted";
        }
        EXPECT_EQ(entries("UploadPart").count(), 2u) << "no part went out twice";
    }
}

TEST_F(TransferManagerUploadTest, AServerClockTwentyMinutesAheadIsCorrectedOnce) {
    // 1200 seconds are twenty minutes, enough for the server to refuse the first request as signed
    // at the wrong time.
    server().setClockOffset(1200);
    const auto data = patternBytes(kPart + 10);
    auto request = uploadRequest("skew.wav", writeFile("skew.wav", data));
    const CLDTaskPtr task = wait(manager().upload(request));
    ASSERT_FALSE(task->error()) << task->error()->description();
    // Only this upload's requests: an earlier test's cut-off request may be logged late.
    const Value log = server().log();
    size_t skewed = 0, own = 0;
    for (size_t i = 0; i < log.count(); ++i) {
        if (log.at(i)["key"].stringOr() != "skew.wav") continue;
        ++own;
        // Adds one for each entry refused over its time, as a comparison that holds counts as 1.
        skewed += log.at(i)["error"].stringOr() == "RequestTimeTooSkewed";
    }
    // A single refusal means that the correction learned from it is carried over to the requests
    // that follow. Without that, each of the later ones would be refused first as well.
    EXPECT_EQ(skewed, 1u);
    // kPart + 10 bytes make two parts, so the count is one refused create, its repeat, two parts
    // and the complete.
    EXPECT_EQ(own, 5u) << "one corrected retry, then create, two parts and complete";
    EXPECT_EQ(server().object("zeblo", "skew.wav")["sha256"].stringOr(), sha256(data));
}

// A file on another file system than the manager's own files (a memory
// file system here, its temporary folder on disk) is cut into parts all the
// same: the kernel copies no bytes from one to the other, and that is no
// sign of a changed file.
TEST_F(TransferManagerUploadTest, AFileOnAnotherFileSystemIsUploadedInParts) {
    const std::string elsewhere = "/dev/shm/transfer-upload-" + std::to_string(::getpid()) + ".wav";
    struct stat there {}, here {};
    // The case exists only if both folders can be examined and their device numbers differ. On a
    // machine without such a second file system the test is skipped and not failed.
    if (::stat("/dev/shm", &there) != 0 || ::stat(platform::Directories::temporary().c_str(), &here) != 0 ||
        there.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system beside the temporary folder";
    const auto data = patternBytes(kPart + 1000);
    ASSERT_TRUE(platform::FileManager::writeAtomically(elsewhere, data));
    auto request = uploadRequest("elsewhere.wav", elsewhere);
    const CLDTaskPtr task = wait(manager().upload(request));
    // Removed before the first assertion on the upload, which would otherwise leave the file in
    // the shared folder when it fails.
    platform::FileManager::removeItem(elsewhere);
    ASSERT_FALSE(task->error()) << task->error()->description();
    EXPECT_EQ(server().object("zeblo", "elsewhere.wav")["sha256"].stringOr(), sha256(data));
    EXPECT_EQ(entries("UploadPart").count(), 2u);
    // An abort would mean that the manager had taken the failed copy between file systems for a
    // changed file.
    EXPECT_EQ(entries("AbortMultipartUpload").count(), 0u);
    EXPECT_EQ(partFilesLeft(), 0u);
}

TEST_F(TransferManagerUploadTest, AFileThatShrinksOrGrowsDuringTheUploadFailsIt) {
    // The file starts at 12 MiB. At 6 MiB it still reaches into part 2, so that part can be
    // started but not filled, while at 14 MiB the planned parts can all be read in full and the
    // growth has to be noticed by itself.
    for (const off_t changedSize : {off_t{6} << 20, off_t{14} << 20}) {
        SCOPED_TRACE(changedSize);
        server().reset();
        const std::string path = writeFile("changing.wav", patternBytes(12 << 20));
        auto request = uploadRequest("changing.wav", path);
        // The file changes while the server holds the first part's answer:
        // after that part was read, before the next one is.
        server().addFault(R"({"operation": "UploadPart", "partNumber": 1, "action": "hold", "gate": "first part"})");
        const CLDTaskPtr upload = manager().upload(request);
        // Waiting until the server holds the request makes sure that part 1 was read from the old
        // file. Changing the file any sooner could alter what that part contains.
        ASSERT_TRUE(eventually([] { return server().heldAt("first part") == 1; }));
        ASSERT_EQ(::truncate(path.c_str(), changedSize), 0);
        // The answer is let go after the file has changed, so the next part is prepared from a
        // file that no longer matches the first.
        server().openGate("first part");
        const CLDTaskPtr task = wait(upload);
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain(), CLDStorageTransferManagerErrorDomain);
        EXPECT_EQ(task->error()->code(), CLDStorageTransferManagerErrorFileChanged);
        EXPECT_NE(request->state.load(), CLDStorageTransferManagerRequestStateCompleted);
        EXPECT_EQ(entries("CompleteMultipartUpload").count(), 0u);
        EXPECT_TRUE(server().object("zeblo", "changing.wav").isNil());
        // The failure may be reported before the abort is logged, so the test waits for it.
        EXPECT_TRUE(eventually("AbortMultipartUpload")) << "no parts are left behind";
    }
}

TEST_F(TransferManagerUploadTest, APausedUploadWhoseFileChangedIsNotCompletedFromOldParts) {
    const std::string path = writeFile("edited.wav", patternBytes(12 << 20));
    auto request = uploadRequest("edited.wav", path);
    const CLDTaskPtr first = startSlowSecondPart(request);
    request->pause();
    // The paused upload must have come to rest before the file is cut, or the change could be
    // noticed by the first attempt instead of by the resumed one.
    ASSERT_TRUE(wait(first)->error());
    // Cuts 12 MiB down to 11 MiB, which leaves the range of the confirmed part 1 untouched. The
    // change has to be found by looking at the file as a whole.
    ASSERT_EQ(::truncate(path.c_str(), 11 << 20), 0);
    const CLDTaskPtr resumed = wait(manager().upload(request));
    ASSERT_TRUE(resumed->error());
    EXPECT_EQ(resumed->error()->code(), CLDStorageTransferManagerErrorFileChanged);
    EXPECT_TRUE(eventually("AbortMultipartUpload"));
    EXPECT_EQ(entries("CompleteMultipartUpload").count(), 0u);
    // The entry goes, since its confirmed parts belong to contents that no longer exist and could
    // not be resumed.
    EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());
}

// A file rewritten with other bytes of the same size (a voice message
// recorded again for as long) is as changed as one that shrank: the parts
// the service confirmed are the old recording's, and completing them with
// parts of the new one would store neither.
TEST_F(TransferManagerUploadTest, AFileRewrittenToTheSameSizeIsNotCompletedFromOldParts) {
    // Inverting the bits changes each byte and keeps the length of 12 MiB, so a check of the size
    // alone would let this file through.
    const auto rewritten = [] {
        auto bytes = patternBytes(12 << 20);
        for (auto& byte : bytes)
            byte = static_cast<uint8_t>(~byte);
        return bytes;
    }();
    // The two passes reach different checks: one rewrites the file between two parts of a running
    // upload, the other between two calls of upload().
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "rewritten while paused" : "rewritten while part 1 is answered");
        server().reset();
        const std::string path = writeFile("recorded-again.wav", patternBytes(12 << 20));
        auto request = uploadRequest("recorded-again.wav", path);
        CLDTaskPtr task;
        if (paused) {
            const CLDTaskPtr first = startSlowSecondPart(request);
            request->pause();
            ASSERT_TRUE(wait(first)->error());
            // Written after the paused upload has ended and before it is given to the manager
            // again, so the resumed upload is the first to see the new contents.
            writeFile("recorded-again.wav", rewritten);
            task = wait(manager().upload(request));
        } else {
            server().addFault(R"({"operation": "UploadPart", "partNumber": 1, "action": "hold", "gate": "first part"})");
            const CLDTaskPtr upload = manager().upload(request);
            // Part 1 has to be at the server with the old bytes before the file is rewritten, or
            // the upload would simply carry the new contents throughout.
            ASSERT_TRUE(eventually([] { return server().heldAt("first part") == 1; }));
            writeFile("recorded-again.wav", rewritten);
            server().openGate("first part");
            task = wait(upload);
        }
        ASSERT_TRUE(task->error()) << "an object of two recordings was stored";
        EXPECT_EQ(task->error()->domain(), CLDStorageTransferManagerErrorDomain);
        EXPECT_EQ(task->error()->code(), CLDStorageTransferManagerErrorFileChanged);
        EXPECT_EQ(entries("CompleteMultipartUpload").count(), 0u);
        EXPECT_TRUE(server().object("zeblo", "recorded-again.wav").isNil());
        EXPECT_TRUE(eventually("AbortMultipartUpload")) << "no parts are left behind";
        EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());
    }
}

TEST_F(TransferManagerUploadTest, InvalidRequestsAndFinalStatesFailBeforeAnyRequest) {
    const std::string path = writeFile("checked.wav", patternBytes(10));
    struct Case {
        std::function<void(CLDStorageTransferManagerUploadRequest&)> change;
        int64_t code;
        std::string description;
    };
    // The first row breaks bucket, key and body together and expects the message about the bucket,
    // which fixes the order of the checks. The next rows break one thing each, a path given as
    // plain text fails by its type, and the last two rows are refused for their state.
    const Case cases[] = {
        {[](auto& r) {
             r.bucket = Value("");
             r.key = Value();
             r.body = Value();
         },
         5, "'bucket' name can not be empty"},
        {[](auto& r) { r.key = Value(); }, 5, "'key' name can not be empty"},
        {[](auto& r) { r.body = Value(); }, 5, "'body' can not be nil"},
        {[&](auto& r) { r.body = Value(path); }, 6,
         "Invalid 'body' Type, must be an instance of NSURL Class"},
        {[](auto& r) { r.state = CLDStorageTransferManagerRequestStateCompleted; }, 3,
         "can not continue to upload a completed task"},
        {[](auto& r) { r.state = CLDStorageTransferManagerRequestStateCanceling; }, 1,
         "can not continue to upload a cancelled task."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        auto request = uploadRequest("checked.wav", path);
        // The comma applies the row's change first and reads the state after it, so the rows that
        // set a final state compare against that one.
        const int32_t before = (c.change(*request), request->state.load());
        const CLDTaskPtr task = manager().upload(request);
        // Each refusal is complete on return, before anything is queued or sent.
        ASSERT_TRUE(task->isCompleted());
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain(), CLDStorageTransferManagerErrorDomain);
        EXPECT_EQ(task->error()->code(), c.code);
        EXPECT_EQ(task->error()->localizedDescription(), c.description);
        EXPECT_EQ(request->state.load(), before);
    }
    EXPECT_TRUE(operationsFor("checked.wav").empty());
    // No disk entry was written for any row, so a later resumeAll() has no invalid request to
    // stumble over.
    EXPECT_EQ(manager().cache()->diskCache()->byteCount(), 0u);
}

// A file of the most parts the service takes, a byte under and a byte over
// (sparse files: no part is sent, as the service refuses to begin the upload).
TEST_F(TransferManagerUploadTest, AFileOfMorePartsThanTheServiceTakesFailsBeforeAnyRequest) {
    struct Case {
        uint64_t size;
        bool refused;
    };
    // The limit itself is still accepted, and the first size refused is one byte above it.
    const Case cases[] = {{CLDStorageTransferManagerMaximumFileSize - 1, false},
                          {CLDStorageTransferManagerMaximumFileSize, false},
                          {CLDStorageTransferManagerMaximumFileSize + 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        server().reset();
        // Lets an accepted size show itself by its one create request and ends the upload there,
        // before any part of the huge file would be read.
        server().addFault(
            R"({"operation": "CreateMultipartUpload", "action": "status", "status": 403, "code": "AccessDenied"})");
        const std::string path = writeFile("huge.wav", platform::Data());
        // Extending the empty file gives it the length without writing its contents, so the test
        // needs no disk space of that size where sparse files are supported.
        std::filesystem::resize_file(path, c.size);
        auto request = uploadRequest("huge.wav", path);
        const CLDTaskPtr task = wait(manager().upload(request));
        ASSERT_TRUE(task->error());
        const std::vector<std::string> operations = operationsFor("huge.wav");
        if (c.refused) {
            EXPECT_EQ(task->error()->domain(), CLDStorageTransferManagerErrorDomain);
            EXPECT_EQ(task->error()->code(), CLDStorageTransferManagerErrorInvalidParameters);
            // A refused request is left as it was, not started, and could be given to the manager
            // again with another file.
            EXPECT_EQ(request->state.load(), CLDStorageTransferManagerRequestStateNotStarted);
            EXPECT_TRUE(operations.empty());
            EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());
        } else {
            // The domain tells the two failures apart: this one is the service's own refusal, so
            // the manager had let the size pass.
            EXPECT_EQ(task->error()->domain(), CLDStorageErrorDomain) << task->error()->description();
            EXPECT_EQ(operations, std::vector<std::string>{"CreateMultipartUpload"});
        }
        EXPECT_EQ(partFilesLeft(), 0u);
        std::filesystem::remove(path);
    }
}

TEST_F(TransferManagerUploadTest, PauseAndCancelFollowTheStateTable) {
    auto request = uploadRequest("states.wav", writeFile("states.wav", patternBytes(100)));
    EXPECT_EQ(request->state.load(), CLDStorageTransferManagerRequestStateNotStarted);
    // The cache identifier is given by the manager at the upload, so a request that was only built
    // has none.
    EXPECT_TRUE(request->cacheIdentifier.isNil());
    EXPECT_FALSE(request->pause()->error());
    EXPECT_EQ(request->state.load(), CLDStorageTransferManagerRequestStatePaused);
    const CLDTaskPtr uploaded = wait(manager().upload(request));
    ASSERT_FALSE(uploaded->error()) << "a paused request can be uploaded";
    // Cancelling a completed transfer is accepted and changes nothing, whereas pausing it is an
    // error, as the check after this one shows.
    EXPECT_FALSE(request->cancel()->error());
    EXPECT_EQ(request->state.load(), CLDStorageTransferManagerRequestStateCompleted)
        << "cancel leaves a completed transfer alone";
    EXPECT_EQ(request->pause()->error()->code(), CLDStorageTransferManagerErrorCompleted);

    auto cancelled = uploadRequest("states.wav", writeFile("states.wav", patternBytes(100)));
    // A request can be cancelled before it is handed to a manager. From then on a pause is refused
    // and does not move it out of the canceling state.
    EXPECT_FALSE(cancelled->cancel()->error());
    EXPECT_EQ(cancelled->pause()->error()->code(), CLDStorageTransferManagerErrorCancelled);
    EXPECT_EQ(cancelled->state.load(), CLDStorageTransferManagerRequestStateCanceling);
}

TEST_F(TransferManagerUploadTest, DefaultManagerRegistryAndTheirConfigurations) {
    // The default configuration belongs to the whole process and may already be set, so the
    // exception for a missing one is expected only while there is none.
    if (!CLDServiceManager::defaultServiceManager().defaultServiceConfiguration()) {
        EXPECT_THROW(CLDStorageTransferManager::defaultStorageTransferManager(), platform::Exception);
    }
    auto configuration = configurationFor(server());
    CLDServiceManager::defaultServiceManager().setDefaultServiceConfiguration(configuration);
    // Asking twice gives the same manager, so callers of the default share one.
    EXPECT_EQ(CLDStorageTransferManager::defaultStorageTransferManager(),
              CLDStorageTransferManager::defaultStorageTransferManager());
    EXPECT_FALSE(CLDStorageTransferManager::StorageTransferManagerForKey("voice"));
    CLDStorageTransferManager::registerStorageTransferManagerWithConfiguration(configuration, "voice");
    auto first = CLDStorageTransferManager::StorageTransferManagerForKey("voice");
    // Registering under a key in use puts a new manager in its place. The old one is still held by
    // the variable above, so the two pointers compared next cannot be equal by a reused address.
    CLDStorageTransferManager::registerStorageTransferManagerWithConfiguration(configuration, "voice");
    EXPECT_NE(first, CLDStorageTransferManager::StorageTransferManagerForKey("voice"));
    CLDStorageTransferManager::removeStorageTransferManagerForKey("voice");
    EXPECT_FALSE(CLDStorageTransferManager::StorageTransferManagerForKey("voice"));

    // The manager marks the user agent in the configuration its storage client uses. The one
    // passed in must stay clean, since a caller may use it for other clients too.
    EXPECT_EQ(configuration->userAgent().find("transfer-manager"), std::string::npos)
        << "the caller's configuration is unchanged";
    EXPECT_NE(manager().storage()->configuration()->userAgent().find(" transfer-manager"), std::string::npos);
    const CLDTaskPtr task =
        wait(manager().upload(uploadRequest("agent.wav", writeFile("agent.wav", patternBytes(10)))));
    ASSERT_FALSE(task->error());
}

} // namespace
