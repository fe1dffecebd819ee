// Downloads through the transfer manager, and the operations over every
// cached transfer.

#include "TransferFixture.h"

#include "CLDCore/Utility/CLDDataGzip.h"
#include "CLDStorage/TransferManager/CLDStorageTransferManagerErrors.h"
#include "platform/runloop/DispatchSemaphore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>

using namespace transfer_test;
using storage_test::patternBytes;
using storage_test::wait;

namespace {

// Runs downloads against the shared storage server with a fresh object stored for each test, then
// judges them by three things: the file at the destination, the temporary file beside it, and the
// server's log of GetObject requests. The request object carries the state between calls: the
// manager fills in its destination, temporary file and cache identifier, and giving the same
// request to download() again is what resumes it. Tests of interrupted transfers go through
// startAndPause(), which leaves real bytes on disk before the second download is made. Faults
// added to the server must be in place before the download they are meant for.
class TransferManagerDownloadTest : public TransferFixture {
protected:
    // Stores the object through the manager itself, so a broken upload fails here and the test
    // body is skipped. The base SetUp has to come first, since it makes the manager used below.
    void SetUp() override {
        TransferFixture::SetUp();
        // 3 << 20 is 3145728 bytes, well above the 400000 at which startAndPause() stops a
        // download, so a paused one has bytes kept and bytes still to come.
        object_ = patternBytes(3 << 20);
        const CLDTaskPtr stored =
            wait(manager().upload(uploadRequest("docs/voice.wav", writeFile("source.wav", object_))));
        ASSERT_FALSE(stored->error());
        // Drops the upload's own entries, so that the log a test reads starts with its downloads.
        server().clearLog();
    }

    // Leaves downloadingFileURL unset, so the manager chooses the destination from the key's last
    // component. A test that wants a given place sets it afterwards.
    std::shared_ptr<CLDStorageTransferManagerDownloadRequest> downloadRequest(const std::string& key) {
        auto request = std::make_shared<CLDStorageTransferManagerDownloadRequest>();
        request->bucket = Value("zeblo");
        request->key = Value(key);
        return request;
    }
    // A file that cannot be read comes back as empty data, so comparing it with an object that has
    // bytes fails the expectation instead of ending the test.
    static platform::Data contents(const std::string& path) {
        return platform::FileManager::contents(path).value_or(platform::Data{});
    }

    // Starts a download that arrives slowly and pauses it (or cancels it) once part of it is on disk.
    CLDTaskPtr startAndPause(const std::shared_ptr<CLDStorageTransferManagerDownloadRequest>& request,
                             bool cancel = false) {
        // Without the slow body the whole object could arrive before the pause does, and the task
        // would then succeed instead of stopping part way.
        server().addFault(R"({"operation": "GetObject", "action": "slow-body", "rate": 1000000})");
        // The semaphore and the flag are shared with the progress callback because the request
        // keeps that callback after this method returns, and a resumed download calls it again.
        // References to locals would dangle by then.
        auto started = std::make_shared<platform::DispatchSemaphore>(0);
        auto signalled = std::make_shared<std::atomic<bool>>(false);
        request->setDownloadProgress([started, signalled](int64_t, int64_t total, int64_t) {
            // The exchange lets one report through to signal, although later ones also exceed
            // 400000 and the resumed download reports through the same callback.
            if (total > 400000 && !signalled->exchange(true))
                started->signal();
        });
        const CLDTaskPtr task = manager().download(request);
        EXPECT_TRUE(started->wait(platform::deadlineAfter(60)));
        // The pause or cancel itself must succeed. The transfer's own task is what ends in an
        // error, and it is returned finished so the caller can check its code.
        EXPECT_FALSE((cancel ? request->cancel() : request->pause())->error());
        return wait(task);
    }

    platform::Data object_;
};

TEST_F(TransferManagerDownloadTest, AWholeObjectIsMovedIntoPlaceWhenComplete) {
    auto request = downloadRequest("docs/voice.wav");
    const CLDTaskPtr task = wait(manager().download(request));
    ASSERT_FALSE(task->error()) << task->error()->description();
    auto output = task->result().as<CLDStorageTransferManagerDownloadOutput>();
    ASSERT_TRUE(output);
    const std::string destination = request->downloadingFileURL.stringOr();
    EXPECT_EQ(destination, platform::Directories::temporary() + "/voice.wav");
    EXPECT_EQ(output->body.as<platform::URL>()->path(), destination);
    EXPECT_EQ(contents(destination), object_);
    // The temporary file is gone because its bytes became the destination. Together with the
    // missing cache entry below, this shows that a finished download leaves nothing to resume.
    EXPECT_FALSE(platform::FileManager::fileExists(request->temporaryFileURL.as<platform::URL>()->path()));
    EXPECT_EQ(request->state.load(), CLDStorageTransferManagerRequestStateCompleted);
    EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());

    // A second download of the same key gets the next free name; one with a
    // destination replaces what is there.
    auto next = downloadRequest("docs/voice.wav");
    // The first download's voice.wav is still in the folder, so the name chosen from the same key
    // has to step aside to "voice (2).wav".
    ASSERT_FALSE(wait(manager().download(next))->error());
    EXPECT_EQ(next->downloadingFileURL.stringOr(), platform::Directories::temporary() + "/voice (2).wav");
    // The temporary name is the destination's name followed by the cache identifier, which keeps
    // two downloads with the same file name apart.
    EXPECT_EQ(next->temporaryFileURL.as<platform::URL>()->lastPathComponent(),
              "voice (2).wav" + next->cacheIdentifier.stringOr());
    auto replacing = downloadRequest("docs/voice.wav");
    replacing->downloadingFileURL = Value(destination);
    // The destination already holds the right bytes from the first download, so it is overwritten
    // with "old" first. Otherwise a download that wrote nothing would pass the comparison below.
    ASSERT_TRUE(platform::FileManager::writeAtomically(destination, platform::dataFromString("old")));
    ASSERT_FALSE(wait(manager().download(replacing))->error());
    EXPECT_EQ(contents(destination), object_);

    // Paused before it ever started: still a download to a file.
    auto early = downloadRequest("docs/voice.wav");
    // Pausing here happens before the manager has seen the request, so there is no temporary file
    // and no range to ask for. The download that follows must take the whole object.
    ASSERT_FALSE(early->pause()->error());
    ASSERT_FALSE(wait(manager().download(early))->error());
    EXPECT_EQ(contents(early->downloadingFileURL.stringOr()), object_);
}

TEST_F(TransferManagerDownloadTest, APausedDownloadResumesWithARangeForTheMissingBytes) {
    auto request = downloadRequest("docs/voice.wav");
    const CLDTaskPtr first = startAndPause(request);
    ASSERT_TRUE(first->error());
    EXPECT_EQ(first->error()->domain(), CLDStorageTransferManagerErrorDomain);
    EXPECT_EQ(first->error()->code(), CLDStorageTransferManagerErrorPaused);
    const std::string temporary = request->temporaryFileURL.as<platform::URL>()->path();
    // The kept length is read before resuming, because the second download moves this file away.
    // With 500000 bytes kept, for example, the next request must ask for "bytes=500000-" and
    // receive the remaining 2645728.
    const uint64_t kept = platform::FileManager::attributes(temporary)->size;
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, object_.size());
    EXPECT_FALSE(platform::FileManager::fileExists(request->downloadingFileURL.stringOr()))
        << "nothing in place before the end";

    const CLDTaskPtr second = wait(manager().download(request));
    ASSERT_FALSE(second->error()) << second->error()->description();
    EXPECT_EQ(lastEntry("GetObject")["range"].stringOr(), "bytes=" + std::to_string(kept) + "-");
    // Status 206 shows that the server sent a part of the object, so the complete file below can
    // only be the kept bytes followed by the new ones.
    EXPECT_EQ(lastEntry("GetObject")["status"].integerValue(), 206);
    EXPECT_EQ(contents(request->downloadingFileURL.stringOr()), object_);
}

// The bytes kept at a pause are those of the object as it was then: an
// object stored again at the key meanwhile (a voice message sent anew) must
// not have its end joined to the old one's start. The resumed request asks
// for the object it began with, and a changed one fails the download
// instead, leaving nothing behind.
TEST_F(TransferManagerDownloadTest, AnObjectReplacedWhilePausedIsNeverJoinedToTheOldBytes) {
    // The request has to be paused with bytes on disk before the object is replaced, or there
    // would be no old start to join a new end to.
    auto request = downloadRequest("docs/voice.wav");
    ASSERT_TRUE(startAndPause(request)->error());
    const std::string temporary = request->temporaryFileURL.as<platform::URL>()->path();
    // XOR with a value other than zero changes each byte and keeps the size, so the replacement
    // cannot be told from the old object by its length, and one old byte in the final file would
    // show.
    auto replacement = object_;
    for (auto& byte : replacement)
        byte = static_cast<uint8_t>(byte ^ 0x5a);
    ASSERT_FALSE(wait(manager().upload(uploadRequest("docs/voice.wav", writeFile("again.wav", replacement))))->error());

    const CLDTaskPtr resumed = wait(manager().download(request));
    ASSERT_TRUE(resumed->error()) << "the file became the old object's start and the new one's end";
    EXPECT_EQ(resumed->error()->domain(), CLDStorageTransferManagerErrorDomain);
    EXPECT_EQ(resumed->error()->code(), CLDStorageTransferManagerErrorFileChanged);
    // 412 is the HTTP answer to a precondition that failed: the resumed request named the object
    // it began with, and the server refused it instead of sending bytes of the new one.
    EXPECT_EQ(lastEntry("GetObject")["status"].integerValue(), 412);
    EXPECT_FALSE(platform::FileManager::fileExists(request->downloadingFileURL.stringOr()));
    EXPECT_FALSE(platform::FileManager::fileExists(temporary)) << "a download given up leaves no bytes behind";
    EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());

    // Given again, the request starts over on the object as it is now.
    const CLDTaskPtr again = wait(manager().download(request));
    // The failed attempt removed the temporary file and the cache entry, so the same request
    // object has nothing left to resume from and fetches the replacement from its first byte.
    ASSERT_FALSE(again->error()) << again->error()->description();
    EXPECT_EQ(contents(request->downloadingFileURL.stringOr()), replacement);
}

TEST_F(TransferManagerDownloadTest, ACancelledDownloadLeavesNoBytesBehind) {
    auto request = downloadRequest("docs/voice.wav");
    // Stops at the same point as a pause would, with more than 400000 bytes received, so the
    // absence of a temporary file below is the work of the cancel. A pause keeps both that file
    // and the cache entry.
    const CLDTaskPtr task = startAndPause(request, true);
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code(), CLDStorageTransferManagerErrorCancelled);
    EXPECT_FALSE(platform::FileManager::fileExists(request->temporaryFileURL.as<platform::URL>()->path()));
    EXPECT_FALSE(platform::FileManager::fileExists(request->downloadingFileURL.stringOr()));
    EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());
}

TEST_F(TransferManagerDownloadTest, AServerThatIgnoresTheRangeStillYieldsTheRightFile) {
    auto request = downloadRequest("docs/voice.wav");
    ASSERT_TRUE(startAndPause(request)->error());
    // Added after the pause so that it meets the resumed request. The server then answers with the
    // whole object, and appending that to the kept bytes would give a file longer than the object.
    server().addFault(R"({"operation": "GetObject", "action": "ignore-range"})");
    const CLDTaskPtr second = wait(manager().download(request));
    ASSERT_FALSE(second->error()) << second->error()->description();
    EXPECT_EQ(lastEntry("GetObject")["status"].integerValue(), 200);
    // The request did ask for a range, so the 200 above is the server passing over it and not the
    // manager starting afresh.
    EXPECT_FALSE(lastEntry("GetObject")["range"].isNil());
    EXPECT_EQ(contents(request->downloadingFileURL.stringOr()), object_);
}

// A download of a range of the object (a voice message's last seconds)
// yields that range, whole or paused and resumed: the kept bytes are the
// range's first ones, so the resumed request asks for the rest of the range,
// not for the object from the kept length on.
TEST_F(TransferManagerDownloadTest, ARangeOfTheObjectComesBackAsAskedWholeOrResumed) {
    const uint64_t size = object_.size();
    struct Case {
        const char* range;
        uint64_t first;
        uint64_t length;
        // The resumed send's range for `kept` bytes kept.
        std::function<std::string(uint64_t kept)> rest;
    };
    // With 500000 bytes kept, the three rows resume with "bytes=1500000-2999999", "bytes=1500000-"
    // and "bytes=-2000000". The first two move their start forward by the kept length, while a
    // suffix range counts from the end and so shrinks by it. The last byte of a range is
    // inclusive, which makes the first row 2000000 bytes long.
    const Case cases[] = {
        {"bytes=1000000-2999999", 1000000, 2000000,
         [](uint64_t kept) { return "bytes=" + std::to_string(1000000 + kept) + "-2999999"; }},
        {"bytes=1000000-", 1000000, size - 1000000,
         [](uint64_t kept) { return "bytes=" + std::to_string(1000000 + kept) + "-"; }},
        {"bytes=-2500000", size - 2500000, 2500000,
         [](uint64_t kept) { return "bytes=-" + std::to_string(2500000 - kept); }},
    };
    for (const Case& c : cases) {
        for (const bool paused : {false, true}) {
            SCOPED_TRACE(std::string(c.range) + (paused ? ", paused and resumed" : ", whole"));
            auto request = downloadRequest("docs/voice.wav");
            request->range = Value(std::string(c.range));
            uint64_t kept = 0;
            if (paused) {
                ASSERT_TRUE(startAndPause(request)->error());
                kept = platform::FileManager::attributes(request->temporaryFileURL.as<platform::URL>()->path())->size;
                ASSERT_GT(kept, 0u);
                // The kept length is compared with the range's length, not the object's, since the
                // temporary file holds bytes of the range alone.
                ASSERT_LT(kept, c.length);
            }
            // Clears the paused attempt's request, so the last GetObject entry is the one made by
            // the download that follows.
            server().clearLog();
            const CLDTaskPtr task = wait(manager().download(request));
            ASSERT_FALSE(task->error()) << task->error()->description();
            EXPECT_EQ(lastEntry("GetObject")["range"].stringOr(), paused ? c.rest(kept) : std::string(c.range));
            const platform::Data expected(object_.begin() + static_cast<ptrdiff_t>(c.first),
                                          object_.begin() + static_cast<ptrdiff_t>(c.first + c.length));
            EXPECT_TRUE(contents(request->downloadingFileURL.stringOr()) == expected)
                << "the file is not the range asked for";
            // The rest of a range is worked out from the range first asked for. If the request
            // were rewritten to the shortened range, another pause and resume would count the kept
            // bytes twice.
            EXPECT_EQ(request->range.stringOr(), c.range) << "the request keeps its own range";
        }
    }
}

// A download given up after its bytes came (its destination cannot be
// written) leaves no temporary bytes behind.
TEST_F(TransferManagerDownloadTest, ADestinationThatCannotBeWrittenLeavesNoBytesBehind) {
    auto request = downloadRequest("docs/voice.wav");
    // The parent folder does not exist, so the transfer itself can run to its end and the failure
    // comes from putting the file in place.
    request->downloadingFileURL = Value(platform::Directories::temporary() + "/no such folder/voice.wav");
    const CLDTaskPtr task = wait(manager().download(request));
    ASSERT_TRUE(task->error());
    EXPECT_NE(request->state.load(), CLDStorageTransferManagerRequestStateCompleted);
    EXPECT_FALSE(platform::FileManager::fileExists(request->temporaryFileURL.as<platform::URL>()->path()))
        << "the temporary bytes of a download given up stay for good";
    EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());
}

// A destination on another file system than the manager's temporary folder
// (a memory file system here) gets the object all the same, in place of
// what it held or where nothing was.
TEST_F(TransferManagerDownloadTest, ADestinationOnAnotherFileSystemGetsTheObject) {
    // Two paths are on different file systems when their device numbers differ. A rename cannot
    // cross that border, so this is the case in which the bytes have to get to the destination
    // another way.
    struct stat there {}, here {};
    if (::stat("/dev/shm", &there) != 0 || ::stat(platform::Directories::temporary().c_str(), &here) != 0 ||
        there.st_dev == here.st_dev) {
        GTEST_SKIP() << "no second file system beside the temporary folder";
    }
    // The process id keeps test processes that run at the same time from writing to one another's
    // file in the shared memory folder.
    const std::string destination = "/dev/shm/transfer-download-" + std::to_string(::getpid()) + ".wav";
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "in place of a file" : "where nothing was");
        if (replacing) {
            // The first pass leaves the finished object here, so it is replaced with other bytes
            // to make the second pass prove that it wrote the file.
            ASSERT_TRUE(platform::FileManager::writeAtomically(destination, platform::dataFromString("old")));
        }
        auto request = downloadRequest("docs/voice.wav");
        request->downloadingFileURL = Value(destination);
        const CLDTaskPtr task = wait(manager().download(request));
        ASSERT_FALSE(task->error()) << task->error()->description();
        EXPECT_TRUE(contents(destination) == object_);
        EXPECT_FALSE(platform::FileManager::fileExists(request->temporaryFileURL.as<platform::URL>()->path()));
    }
    platform::FileManager::removeItem(destination);
}

TEST_F(TransferManagerDownloadTest, ADownloadCutMidBodySucceedsOnItsRetryWithTheRightBytes) {
    struct Case {
        const char* name;
        bool resumed;
    };
    for (const Case c : {Case{"a new download", false}, Case{"a resumed download", true}}) {
        SCOPED_TRACE(c.name);
        auto request = downloadRequest("docs/voice.wav");
        uint64_t kept = 0;
        if (c.resumed) {
            ASSERT_TRUE(startAndPause(request)->error());
            kept = platform::FileManager::attributes(request->temporaryFileURL.as<platform::URL>()->path())->size;
        }
        // Clears the paused attempt, so the count of two below covers the cut request and its
        // retry alone.
        server().clearLog();
        // The body breaks off after 1 MiB of the answer. Those bytes may already be written when
        // the retry starts, so the final comparison would catch them being kept twice.
        server().addFault(R"({"operation": "GetObject", "action": "cut-body", "after": 1048576})");
        const CLDTaskPtr task = wait(manager().download(request));
        ASSERT_FALSE(task->error()) << task->error()->description();
        EXPECT_EQ(contents(request->downloadingFileURL.stringOr()), object_);
        const Value gets = entries("GetObject");
        ASSERT_EQ(gets.count(), 2u);
        EXPECT_EQ(gets.at(0)["fault"].stringOr(), "cut-body");
        // The retry asks for what the request asked for, and its bytes replace the cut ones.
        const std::string range = c.resumed ? "bytes=" + std::to_string(kept) + "-" : std::string();
        // With 500000 bytes kept at the pause, the retry repeats "bytes=500000-" and does not go
        // on from where the cut answer ended.
        EXPECT_EQ(gets.at(1)["range"].stringOr(), range);
    }
}

TEST_F(TransferManagerDownloadTest, AnObjectStoredGzipEncodedComesBackAsStored) {
    std::string text;
    // Each line is 21 characters long, so the loop stops after 5239 lines with 110019 bytes. Text
    // this repetitive packs to far less, which makes a body that was unpacked on the way easy to
    // tell from the stored one.
    for (int line = 0; text.size() < 110000; ++line) text += "over and out, line " + std::to_string(line % 10) + "\n";
    const auto packed = cldgzip_gzippedData({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    ASSERT_TRUE(packed);
    auto upload = uploadRequest("docs/notes.txt", writeFile("notes.txt.gz", *packed));
    // This header is what invites an HTTP client to unpack the body by itself. Both ways of
    // reading the object below must still give the packed bytes.
    upload->contentEncoding = Value("gzip");
    upload->contentType = Value("text/plain");
    ASSERT_FALSE(wait(manager().upload(upload))->error());

    auto request = downloadRequest("docs/notes.txt");
    const CLDTaskPtr task = wait(manager().download(request));
    ASSERT_FALSE(task->error()) << task->error()->description();
    auto output = task->result().as<CLDStorageTransferManagerDownloadOutput>();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->contentEncoding.stringOr(), "gzip");
    EXPECT_EQ(contents(request->downloadingFileURL.stringOr()), *packed);

    auto get = std::make_shared<CLDStorageGetObjectRequest>();
    get->bucket = Value("zeblo");
    get->key = Value("docs/notes.txt");
    const CLDTaskPtr got = wait(manager().storage()->getObject(get));
    ASSERT_FALSE(got->error()) << got->error()->description();
    auto object = got->result().as<CLDStorageGetObjectOutput>();
    ASSERT_TRUE(object);
    const platform::Data* body = object->body.asData();
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, *packed);
    // The tag is the MD5 of the stored bytes in quotes, so it matches the body handed over only if
    // that body was not unpacked.
    EXPECT_EQ(object->ETag.stringOr(), "\"" + platform::hexString(platform::Digest::md5(*body)) + "\"");
}

TEST_F(TransferManagerDownloadTest, ABodyThatIsNotWhatWasAnnouncedNeverTakesTheDestinationsPlace) {
    // The download asks for the whole object, so none of these answers fits. The first has five
    // bytes as announced but starts at 5 instead of 0, the second has a position too large for 64
    // bits, and the third counts in a unit other than bytes.
    for (const char* range : {"bytes 5-9/10", "bytes 123456789012345678901234567890-1/2", "pages 0-4/5"}) {
        SCOPED_TRACE(range);
        server().addFault(R"({"operation": "GetObject", "action": "respond", "status": 206, "body": "hello",
                              "contentType": "binary/octet-stream", "headers": {"Content-Range": ")" +
                          std::string(range) + R"("}})");
        auto request = downloadRequest("docs/voice.wav");
        const CLDTaskPtr task = wait(manager().download(request));
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->code(), CLDStorageTransferManagerErrorFileChanged);
        EXPECT_NE(request->state.load(), CLDStorageTransferManagerRequestStateCompleted);
        EXPECT_FALSE(platform::FileManager::fileExists(request->downloadingFileURL.stringOr()));
    }
}

TEST_F(TransferManagerDownloadTest, DestinationNamesAvoidExistingFiles) {
    const std::string directory = platform::Directories::temporary();
    struct Case {
        const char* key;
        std::vector<const char*> existing;
        const char* expected;
    };
    // The number goes before the last extension and starts at 2. With photo.jpg and "photo
    // (2).jpg" taken the result is "photo (3).jpg", "a.b.txt" is split at its last dot, and a name
    // without an extension gets the number at its end.
    const Case cases[] = {
        {"docs/photo.jpg", {"photo.jpg", "photo (2).jpg"}, "photo (3).jpg"},
        {"a.b.txt", {"a.b.txt"}, "a.b (2).txt"},
        {"notes", {"notes"}, "notes (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        for (const char* name : c.existing)
            ASSERT_TRUE(platform::FileManager::writeAtomically(directory + "/" + name,
                                                               platform::dataFromString("x")));
        // The server answers with a made-up body, so none of the keys has to be stored first.
        server().addFault(
            R"({"operation": "GetObject", "action": "respond", "body": "abc", "contentType": "binary/octet-stream"})");
        auto request = downloadRequest(c.key);
        const CLDTaskPtr task = wait(manager().download(request));
        ASSERT_FALSE(task->error()) << task->error()->description();
        EXPECT_EQ(request->downloadingFileURL.stringOr(), directory + "/" + c.expected);
        EXPECT_EQ(contents(directory + "/" + c.expected), platform::dataFromString("abc"));
    }
}

TEST_F(TransferManagerDownloadTest, OperationsOverEveryCachedTransfer) {
    // With nothing cached the task is already complete when it is returned, so it is checked
    // without waiting.
    const CLDTaskPtr none = manager().cancelAll();
    ASSERT_TRUE(none->isCompleted());
    EXPECT_FALSE(none->error());

    // A paused download and a cancelled upload, both cached.
    auto download = downloadRequest("docs/voice.wav");
    ASSERT_TRUE(startAndPause(download)->error());
    auto upload = uploadRequest("bulk.wav", writeFile("bulk.wav", patternBytes(100)));
    upload->cacheIdentifier = Value("bulk-upload");
    // Puts the upload into the cache by hand under the identifier it carries, so it counts as a
    // cached transfer without having been sent.
    manager().cache()->setObject(Value(upload), "bulk-upload");
    upload->cancel();
    const CLDTaskPtr paused = manager().pauseAll();
    ASSERT_TRUE(paused->error());
    // A cancelled transfer cannot be paused, and its error becomes the result of the whole call.
    // The paused download beside it must not suffer for that.
    EXPECT_EQ(paused->error()->code(), CLDStorageTransferManagerErrorCancelled);
    EXPECT_EQ(download->state.load(), CLDStorageTransferManagerRequestStatePaused)
        << "the others are paused all the same";

    // The cancelled upload would be refused on resuming as well, so it is taken out to leave the
    // download as the one transfer to resume.
    manager().cache()->removeObjectForKey("bulk-upload");
    const CLDTaskPtr resumed = wait(manager().resumeAll(nullptr));
    ASSERT_FALSE(resumed->error()) << resumed->error()->description();
    // The result is a list of the resumed transfers' outputs, here the one download's.
    ASSERT_EQ(resumed->result().count(), 1u);
    EXPECT_TRUE(resumed->result().at(0).as<CLDStorageTransferManagerDownloadOutput>());
    EXPECT_EQ(contents(download->downloadingFileURL.stringOr()), object_);

    manager().cache()->setObject(Value(downloadRequest("x")), "leftover");
    const CLDTaskPtr cleared = wait(manager().clearCache());
    ASSERT_FALSE(cleared->error());
    EXPECT_TRUE(manager().cache()->objectForKey("leftover").isNil());
}

} // namespace
