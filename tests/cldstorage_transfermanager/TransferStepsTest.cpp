// The last step of every transfer: how a finished chain becomes the caller's outcome.

#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDStorage/TransferManager/CLDStorageTransferManagerErrors.h"
#include "CLDStorage/TransferManager/CLDStorageTransferRequests.h"
#include "CLDStorage/TransferManager/CLDStorageTransferSteps.h"
#include "platform/http/URLError.h"

#include <gtest/gtest.h>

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
