/*
 * Checks that tracked calls are recorded as one-letter codes in call order, behind a leading dot,
 * and that reading the sequence empties the record, which all threads in the process share.
 */
#include "Analytics/Tracking/ANLUsageTracker.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(ANLUsageTracker, SequencesCarryCodesInCallOrderOnce) {
    ANLUsageTracker::getUsageSequence(); // start from an empty record
    EXPECT_EQ(ANLUsageTracker::getUsageSequence(), "");

    struct Case {
        std::vector<const char*> selectors;
        const char* expected;
    } cases[] = {
        {{"set:value:", "createAppView", "send:"}, ".K-L"},
        {{"clientId", "build", "addProduct:"}, ""}, // no codes, no mark
        {{"trackerWithName:trackingId:", "setDryRun:", "dryRun", "setLogger:", "removeTrackerByName:"}, ".n234" "7"},
        {{"createScreenView", "dictionaryGet:", "setCampaignParametersFromUrl:", "setAll:", "set:forKey:"}, ".9CDBA"},
        {{"createEventWithCategory:action:label:value:", "createItemWithTransactionId:name:sku:category:price:quantity:currencyCode:",
          "createTransactionWithId:affiliation:revenue:tax:shipping:currencyCode:", "createExceptionWithDescription:withFatal:",
          "createTimingWithCategory:interval:name:label:", "createSocialWithNetwork:action:target:"},
         ".yzghjk"},
        {{"defaultTracker", "setDefaultTracker:", "setOptOut:", "optOut", "dispatch", "setDispatchInterval:",
          "setTrackUncaughtExceptions:", "trackUncaughtExceptions", "get:"},
         ".opqrstefJ"},
    };
    // The rows share one record, so each depends on the read before it having emptied it. The
    // second read checks just that.
    for (const Case& c : cases) {
        for (const char* selector : c.selectors) ANLUsageTracker::trackAction(selector);
        EXPECT_EQ(ANLUsageTracker::getUsageSequence(), c.expected);
        EXPECT_EQ(ANLUsageTracker::getUsageSequence(), "");
    }
}

TEST(ANLUsageTracker, CallsFromManyThreadsAllLand) {
    // Codes left by another test would spoil the exact count below.
    ANLUsageTracker::getUsageSequence();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 250; ++i) ANLUsageTracker::trackAction("send:");
        });
    }
    for (auto& thread : threads) thread.join();
    // Four threads record 250 calls each, so a lost update would leave fewer than 1000 letters.
    // All use the same selector, because the order between threads is not fixed.
    EXPECT_EQ(ANLUsageTracker::getUsageSequence(), "." + std::string(1000, 'L'));
}
