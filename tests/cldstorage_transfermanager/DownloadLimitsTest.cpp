// Downloads at their limits: an answered range that starts exactly where the
// kept bytes end (or one byte off), range numbers at the longest form that is
// read, and destination names made from keys at the edges of their form.

#include "TransferFixture.h"

#include "CLDStorage/TransferManager/CLDStorageTransferManagerErrors.h"

using namespace transfer_test;
using storage_test::wait;

namespace {

// Runs tables of single downloads against the test server and checks what the caller can observe:
// the task's error, the request's fields and the files on disk. In the first two tests a row
// scripts one GetObject answer, downloads through the fixture's manager, waits, then compares. The
// last test scripts nothing, since its requests must be refused before they reach the server. Rows
// share one server and one temporary directory, so a row has to use up its scripted answer and
// delete its files before the next one runs.
class DownloadLimitsTest : public TransferFixture {
protected:
    // Leaves downloadingFileURL unset, so the manager has to derive the destination from the key;
    // the tests read it back from the request afterwards.
    static std::shared_ptr<CLDStorageTransferManagerDownloadRequest> request(const std::string& key) {
        auto made = std::make_shared<CLDStorageTransferManagerDownloadRequest>();
        made->bucket = Value("zeblo");
        made->key = Value(key);
        return made;
    }
    // The next object answer: "hello" with the status and headers given.
    void answerHello(int status, const std::string& headers) {
        // The headers are spliced in as raw JSON members, so they must be quoted pairs or an empty
        // string, which gives "{}". The body is 5 bytes, hence the ranges of the form 0-4/5.
        server().addFault(R"({"operation": "GetObject", "action": "respond", "status": )" + std::to_string(status) +
                          R"(, "body": "hello", "contentType": "binary/octet-stream", "headers": {)" + headers + "}}");
    }
};

TEST_F(DownloadLimitsTest, ARangeMustStartExactlyWhereTheKeptBytesEnd) {
    // Zeros keep the start's value at 0 in both long rows, so only the digit count differs: 19
    // digits are accepted, and one more zero is refused although the number is still 0.
    const std::string zeros19(19, '0');
    // An accepted total need not match the body: nineteen nines pass with 5 bytes received. That
    // value is above the signed 64-bit maximum but fits in an unsigned one, while twenty nines fit
    // in neither.
    const struct {
        const char* name;
        int status;
        std::string headers;
        bool accepted;
    } rows[] = {
        {"starting at the first byte", 206, R"("Content-Range": "bytes 0-4/5")", true},
        {"of an unknown total", 206, R"("Content-Range": "bytes 0-4/*")", true},
        {"starting one byte late", 206, R"("Content-Range": "bytes 1-5/6")", false},
        {"a start of nineteen digits", 206, R"("Content-Range": "bytes )" + zeros19 + R"(-4/5")", true},
        {"a start of twenty digits", 206, R"("Content-Range": "bytes 0)" + zeros19 + R"(-4/5")", false},
        {"a total of nineteen digits", 206, R"("Content-Range": "bytes 0-4/9999999999999999999")", true},
        {"a total of twenty digits", 206, R"("Content-Range": "bytes 0-4/99999999999999999999")", false},
        {"no total", 206, R"("Content-Range": "bytes 0-4")", false},
        {"no range at all", 200, "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        answerHello(row.status, row.headers);
        auto made = request("limits/hello.bin");
        const CLDTaskPtr task = wait(manager().download(made));
        const std::string destination = made->downloadingFileURL.stringOr();
        if (row.accepted) {
            ASSERT_FALSE(task->error()) << task->error()->description();
            EXPECT_EQ(platform::FileManager::contents(destination), platform::dataFromString("hello"));
            EXPECT_EQ(made->state.load(), CLDStorageTransferManagerRequestStateCompleted);
            // The rows share one key, so a file left here would make the next row's name taken and
            // change its destination.
            platform::FileManager::removeItem(destination);
        } else {
            // Must be an ASSERT, because the next line dereferences the error.
            ASSERT_TRUE(task->error());
            EXPECT_EQ(task->error()->code(), CLDStorageTransferManagerErrorFileChanged);
            EXPECT_FALSE(platform::FileManager::fileExists(destination));
        }
        EXPECT_FALSE(platform::FileManager::fileExists(made->temporaryFileURL.as<platform::URL>()->path()))
            << "no temporary file is left either way";
    }
}

TEST_F(DownloadLimitsTest, DestinationNamesAtTheEdgesOfTheKeysForm) {
    const std::string directory = platform::Directories::temporary();
    // The name is the key's last path component, and " (2)" goes before its last dot. "two..dots"
    // splits into "two." and ".dots", giving "two. (2).dots"; ".hidden" has nothing before its
    // dot, so the suffix comes first.
    const struct {
        const char* key;
        std::vector<const char*> existing;
        const char* expected;
    } rows[] = {
        {"free.txt", {}, "free.txt"},
        {"deep/er/taken.txt", {"taken.txt"}, "taken (2).txt"},
        {".hidden", {".hidden"}, " (2).hidden"},
        {"trailing.", {"trailing."}, "trailing (2)."},
        {"two..dots", {"two..dots"}, "two. (2).dots"},
        // A key ending in "/" names nothing: the directory itself is taken.
        {"docs/", {}, " (2)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        // The names must be taken before the download starts, or the plain name would be free and
        // no suffix added.
        for (const char* name : row.existing)
            ASSERT_TRUE(platform::FileManager::writeAtomically(directory + "/" + name, platform::dataFromString("x")));
        // A plain 200 without a range keeps the range check out of this test, leaving the name as
        // the only variable.
        answerHello(200, "");
        auto made = request(row.key);
        const CLDTaskPtr task = wait(manager().download(made));
        ASSERT_FALSE(task->error()) << task->error()->description();
        EXPECT_EQ(made->downloadingFileURL.stringOr(), directory + "/" + row.expected);
        EXPECT_EQ(platform::FileManager::contents(directory + "/" + row.expected), platform::dataFromString("hello"));
        platform::FileManager::removeItem(directory + "/" + row.expected);
        for (const char* name : row.existing) platform::FileManager::removeItem(directory + "/" + name);
    }
}

TEST_F(DownloadLimitsTest, RequestsThatCannotStartFailAtOnceWithTheirReason) {
    const struct {
        const char* name;
        const char* bucket;
        const char* key;
        int32_t state;
        int64_t code;
    } rows[] = {
        {"no bucket", "", "k", CLDStorageTransferManagerRequestStateNotStarted, CLDStorageTransferManagerErrorMissingRequiredParameters},
        {"no key", "zeblo", "", CLDStorageTransferManagerRequestStateNotStarted, CLDStorageTransferManagerErrorMissingRequiredParameters},
        {"completed", "zeblo", "k", CLDStorageTransferManagerRequestStateCompleted, CLDStorageTransferManagerErrorCompleted},
        {"cancelled", "zeblo", "k", CLDStorageTransferManagerRequestStateCanceling, CLDStorageTransferManagerErrorCancelled},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto made = request(row.key);
        // Replaces the bucket set by the helper. The missing cases hold an empty string rather
        // than nil, so empty counts as missing.
        made->bucket = Value(row.bucket);
        // The state is stored directly, so no earlier transfer or cancel call is needed to reach
        // it.
        made->state.store(row.state);
        // Deliberately not waited for: the task must already be completed when download returns.
        const CLDTaskPtr task = manager().download(made);
        ASSERT_TRUE(task->isCompleted()) << "refused before anything is sent";
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain(), CLDStorageTransferManagerErrorDomain);
        EXPECT_EQ(task->error()->code(), row.code);
        EXPECT_TRUE(made->downloadingFileURL.isNil());
    }
    // Checked once after the loop, so a request sent by any of the rows would show up here.
    EXPECT_EQ(entries("GetObject").count(), 0u);
}

} // namespace
