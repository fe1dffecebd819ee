// The last step of every transfer: how a finished chain becomes the caller's outcome.

#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDStorage/TransferManager/CLDStorageTransferManagerErrors.h"
#include "CLDStorage/TransferManager/CLDStorageTransferRequests.h"
#include "CLDStorage/TransferManager/CLDStorageTransferSteps.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UUID.h"
#include "platform/http/URLError.h"
#include "platform/security/Digest.h"
#include "support/PatternBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <span>
#include <string>

using platform::Value;

namespace {

TEST(TransferStepsTest, OnlyASuccessfulChainIsASuccess) {
    const auto cancelledURL = platform::Error::make(
        platform::kURLErrorDomain, platform::kURLErrorCancelled,
        Value::makeDictionary({{"ErrorFailingURLStringKey", "https://storage.cloud.test/k"}}));
    const auto other = platform::Error::make("other", 7);
    struct Case {
        CLDTaskPtr task;
        int32_t state;
        std::string domain; // empty: success
        int64_t code;
    };
    const Case cases[] = {
        {CLDTask::taskWithResult(Value("out")), CLDStorageTransferManagerRequestStateRunning, "", 0},
        {CLDTask::taskWithError(cancelledURL), CLDStorageTransferManagerRequestStatePaused,
         CLDStorageTransferManagerErrorDomain, CLDStorageTransferManagerErrorPaused},
        {CLDTask::taskWithError(cancelledURL), CLDStorageTransferManagerRequestStateCanceling,
         CLDStorageTransferManagerErrorDomain, CLDStorageTransferManagerErrorCancelled},
        {CLDTask::taskWithError(platform::Error::make(CLDNetworkingErrorDomain, CLDNetworkingErrorCancelled)),
         CLDStorageTransferManagerRequestStateCanceling, CLDStorageTransferManagerErrorDomain,
         CLDStorageTransferManagerErrorCancelled},
        {CLDTask::taskWithError(other), CLDStorageTransferManagerRequestStateRunning, "other", 7},
        // A step that raised or a chain that ended cancelled carries no error of its own: still a failure.
        {CLDTask::taskWithException(std::make_shared<platform::Exception>("Boom", "a step raised")),
         CLDStorageTransferManagerRequestStateRunning, CLDNetworkingErrorDomain,
         CLDNetworkingErrorInterrupted},
        {CLDTask::cancelledTask(), CLDStorageTransferManagerRequestStateRunning, CLDNetworkingErrorDomain,
         CLDNetworkingErrorInterrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task->description());
        std::atomic<int32_t> state{c.state};
        const CLDTaskPtr settled = c.task->continueWithBlock(
            [&state](const CLDTaskPtr& task) { return cld_settleTransfer(task, state); });
        settled->waitUntilFinished();
        EXPECT_FALSE(settled->isCancelled());
        EXPECT_FALSE(settled->exception());
        if (c.domain.empty()) {
            EXPECT_FALSE(settled->error());
            EXPECT_EQ(settled->result().stringOr(), "out");
            continue;
        }
        ASSERT_TRUE(settled->error());
        EXPECT_TRUE(settled->result().isNil());
        EXPECT_EQ(settled->error()->domain(), c.domain);
        EXPECT_EQ(settled->error()->code(), c.code);
    }
    // The mapped cancellation keeps what the URL task said.
    std::atomic<int32_t> paused{CLDStorageTransferManagerRequestStatePaused};
    const CLDTaskPtr mapped =
        CLDTask::taskWithError(cancelledURL)->continueWithBlock([&paused](const CLDTaskPtr& task) {
            return cld_settleTransfer(task, paused);
        });
    mapped->waitUntilFinished();
    EXPECT_EQ(mapped->error()->userInfo()["ErrorFailingURLStringKey"].stringOr(),
              "https://storage.cloud.test/k");
}

} // namespace

// Whether the confirmed parts are still the file's bytes: a changed byte at
// either edge of a part, the file one byte shorter or longer, and tags that
// are no MD5 (which tell nothing and are passed over).
namespace {

constexpr uint64_t kPart = CLDStorageTransferManagerMinimumPartSize;

std::shared_ptr<CLDStorageCompletedPart> part(int64_t number, const std::vector<uint8_t>& file) {
    const uint64_t offset = static_cast<uint64_t>(number - 1) * kPart;
    const uint64_t length = std::min<uint64_t>(kPart, file.size() - offset);
    auto completed = std::make_shared<CLDStorageCompletedPart>();
    completed->partNumber = Value(number);
    const std::span<const uint8_t> bytes(file.data() + offset, length);
    completed->ETag = Value("\"" + platform::Digest::hex(platform::Digest::md5(bytes)) + "\"");
    return completed;
}

TEST(TransferStepsTest, ConfirmedPartsAreCheckedAgainstTheFileByteForByte) {
    const auto original = testing_support::patternBytes(2 * kPart + 1000);
    const std::vector<std::shared_ptr<CLDStorageCompletedPart>> parts = {part(1, original), part(2, original),
                                                                        part(3, original)};
    auto noMD5 = std::make_shared<CLDStorageCompletedPart>(*parts[1]);
    noMD5->ETag = Value("\"an-encrypted-part-s-tag\"");
    struct Row {
        const char* name;
        std::optional<size_t> flipped; // the byte changed
        int64_t sizeChange;
        std::optional<int64_t> expected;
        bool secondUntagged = false;
    };
    const Row rows[] = {
        {"unchanged", std::nullopt, 0, std::nullopt},
        {"first byte of part 1", 0, 0, 1},
        {"last byte of part 1", kPart - 1, 0, 1},
        {"first byte of part 2", kPart, 0, 2},
        {"last byte of part 2", 2 * kPart - 1, 0, 2},
        {"last byte of the file", 2 * kPart + 999, 0, 3},
        {"one byte shorter", std::nullopt, -1, 1},
        {"one byte longer", std::nullopt, 1, 1},
        {"a change in a part whose tag is no MD5", kPart, 0, std::nullopt, true},
    };
    const std::string path = platform::Directories::temporary() + "/" + platform::UUID().string();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto bytes = original;
        if (row.flipped)
            bytes[*row.flipped] ^= 0x01;
        bytes.resize(static_cast<size_t>(static_cast<int64_t>(bytes.size()) + row.sizeChange), 0);
        ASSERT_TRUE(platform::FileManager::writeAtomically(path, platform::Data(bytes.begin(), bytes.end())));
        auto checked = parts;
        if (row.secondUntagged)
            checked[1] = noMD5;
        EXPECT_EQ(cld_partChangedInFile(path, original.size(), checked), row.expected);
    }
    EXPECT_TRUE(platform::FileManager::removeItem(path));
    EXPECT_EQ(cld_partChangedInFile(path, original.size(), parts), 1) << "a file gone is no longer the one sent";
}

} // namespace

namespace {

// A resumed download asks for the rest of what it asked for: rows one
// under, at and one over the end of a closed range and of a suffix, and the
// ranges that cannot be continued (the download then starts over).
TEST(TransferStepsTest, AResumedRangeAsksForTheRestOfTheAskedBytes) {
    struct Case {
        const char* range;
        uint64_t kept;
        std::optional<std::string> rest;
    };
    const Case cases[] = {
        {"", 5, "bytes=5-"},
        {"bytes=0-", 7, "bytes=7-"},
        {"bytes=100-", 7, "bytes=107-"},
        {"bytes=10-19", 1, "bytes=11-19"},
        {"bytes=10-19", 9, "bytes=19-19"},
        {"bytes=10-19", 10, std::nullopt},
        {"bytes=10-19", 11, std::nullopt},
        {"bytes=-10", 9, "bytes=-1"},
        {"bytes=-10", 10, std::nullopt},
        {"bytes=-10", 11, std::nullopt},
        {"bytes=0-1,5-6", 1, std::nullopt},
        {"bytes=-", 1, std::nullopt},
        {"bytes=x-", 1, std::nullopt},
        {"pages=1-", 1, std::nullopt},
        {"bytes=12345678901234567890-", 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.range) + " with " + std::to_string(c.kept) + " kept");
        EXPECT_EQ(cld_continuedRange(c.range, c.kept), c.rest);
    }
}

} // namespace

namespace {

// The process's peak resident memory in KiB since the last reset (VmHWM).
std::optional<long> peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return std::nullopt;
}

// The kept bytes in front of a body sent whole are dropped in place: rows one
// under, at and one over the file's length, and a file of 64 MiB through a
// bounded buffer, not held whole (the body is the server's to size).
TEST(TransferStepsTest, DroppingAFilesFirstBytesKeepsTheRestInBoundedMemory) {
    const std::string path = platform::Directories::temporary() + "/drop-prefix-" + platform::UUID().string();
    const platform::Data data = testing_support::patternBytes((3 << 20) + 7);
    for (const uint64_t count : {uint64_t{0}, uint64_t{5}, uint64_t{data.size() - 1}, uint64_t{data.size()}, uint64_t{data.size() + 1}}) {
        SCOPED_TRACE(count);
        ASSERT_TRUE(platform::FileManager::writeAtomically(path, data));
        platform::ErrorPtr error;
        ASSERT_TRUE(cld_dropPrefix(path, count, &error)) << error->description();
        const auto kept = platform::FileManager::contents(path);
        ASSERT_TRUE(kept);
        EXPECT_TRUE(*kept == platform::Data(data.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(count, data.size())), data.end()));
    }

    constexpr size_t kLarge = 64 << 20;
    {
        std::ofstream large(path, std::ios::binary | std::ios::trunc);
        const std::string block(1 << 20, 'v');
        for (size_t written = 0; written < kLarge; written += block.size()) large << block;
    }
    // Writing 5 resets the peak to what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto before = peakResidentKiB();
    ASSERT_TRUE(before);
    platform::ErrorPtr error;
    ASSERT_TRUE(cld_dropPrefix(path, 10, &error)) << error->description();
    const auto after = peakResidentKiB();
    ASSERT_TRUE(after);
    EXPECT_LT(*after - *before, 16 << 10) << "KiB more at the peak: the file was held whole";
    EXPECT_EQ(platform::FileManager::attributes(path)->size, kLarge - 10);
    platform::FileManager::removeItem(path);
}

} // namespace
