/*
 * Drives the network activity indicator on virtual time and checks when it shows, when it hides
 * and what it announces. The fixture routes visibility changes through an action block into a list
 * stamped with seconds since the test's start. Tests feed the count either by posting task
 * notifications or by setting it directly, then step the main loop and compare the recorded times
 * with the activation and completion delays. The last two tests replace the fixture's block, one
 * to reach the application's status flag and one to read the manager from another thread.
 */
#include "ViewsTestSupport.h"
#include "support/OtherThread.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "webclient/WCURLSessionManager.h"
#include "webclient/WCURLSessionNotifications.h"
#include "webclient/views/WCNetworkActivityIndicatorManager.h"

#include <gtest/gtest.h>

#include <memory>

using State = WCNetworkActivityIndicatorManager::State;

namespace {

// The indicator on the virtual clock; tasks are never resumed, their
// notifications are posted by the test as a manager would.
class WCNetworkActivityIndicatorManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useVirtual();
        // With auto-advance the clock moves as the main loop waits, so a test spanning six seconds
        // need not take six real ones.
        platform::Clock::setAutoAdvance(true);
        indicator = std::make_unique<WCNetworkActivityIndicatorManager>();
        // The block reads `start` when it runs, not when it is set here, so assigning `start` at
        // the end of SetUp is early enough: no change can be recorded before a test raises the
        // count.
        indicator->setNetworkingActivityActionWithBlock([this](bool visible) {
            changes.push_back({visible, platform::Clock::unixNow() - start});
        });
        indicator->setEnabled(true);
        manager = WCURLSessionManager::create();
        start = platform::Clock::unixNow();
    }
    void TearDown() override {
        // The indicator goes first, so the cancellations below cannot reach it or its block, which
        // points into this fixture. The empty run of the main loop then handles what the
        // invalidation queued while the clock is still virtual.
        indicator.reset();
        manager->invalidateSessionCancelingTasks(true);
        viewstest::runMainFor(0);
        platform::Clock::setAutoAdvance(false);
        platform::Clock::useReal();
    }

    // Makes a distinct task to serve as the subject of notifications. Since it is never resumed,
    // nothing has to listen at the address.
    std::shared_ptr<platform::URLSessionTask> task() {
        return manager->dataTaskWithRequest(platform::URLRequest("http://127.0.0.1:9/t"), nullptr);
    }
    static void post(const char* name, const std::shared_ptr<platform::URLSessionTask>& task) {
        platform::NotificationCenter::defaultCenter().post(name, task);
    }
    // Runs until `seconds` after the test's start.
    void runUntil(double seconds) { viewstest::runMainFor(seconds - (platform::Clock::unixNow() - start)); }

    struct Change {
        bool visible;
        // Seconds since `start`, not an absolute time.
        double at;
    };
    std::unique_ptr<WCNetworkActivityIndicatorManager> indicator;
    std::shared_ptr<WCURLSessionManager> manager;
    std::vector<Change> changes;
    double start = 0;
};

} // namespace

TEST_F(WCNetworkActivityIndicatorManagerTest, ABriefRequestNeverShowsTheIndicator) {
    auto t = task();
    post(TaskDidResumeNotification, t);
    // Half the default activation delay of 1 s, so the completion comes while the indicator is
    // still waiting to show.
    runUntil(0.5);
    post(TaskDidCompleteNotification, t);
    // Runs well past the 1 s mark, so an activation that was left pending would show up in
    // `changes`.
    runUntil(3);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(indicator->currentState(), State::NotActive);
}

TEST_F(WCNetworkActivityIndicatorManagerTest, ALongRequestShowsAfterTheDelayAndBackToBackRequestsShowOnce) {
    auto first = task(), second = task();
    post(TaskDidResumeNotification, first);
    runUntil(3);
    post(TaskDidCompleteNotification, first);
    runUntil(3.1); // within the 0.17 s completion delay
    // The first completion at 3.0 would hide the indicator at 3.17. This resume at 3.1 comes
    // before that, so no hide and second show are recorded.
    post(TaskDidResumeNotification, second);
    runUntil(5);
    post(TaskDidCompleteNotification, second);
    runUntil(6);
    // One show and one hide for two requests: shown at 0 + 1.0, hidden at 5 + 0.17 = 5.17. The
    // 0.02 s tolerance leaves room for the loop's stepping.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].visible);
    EXPECT_NEAR(changes[0].at, 1.0, 0.02);
    EXPECT_FALSE(changes[1].visible);
    EXPECT_NEAR(changes[1].at, 5.17, 0.02);
    EXPECT_FALSE(platform::ui::Application::shared().isNetworkActivityIndicatorVisible()); // the block replaced it
}

// The count set outright, and both delays chosen by the caller, govern the
// indicator as the task notifications do.
TEST_F(WCNetworkActivityIndicatorManagerTest, ASetCountAndChosenDelaysDriveTheIndicator) {
    // The defaults are pinned here because the other tests' times are worked out from them.
    EXPECT_DOUBLE_EQ(indicator->activationDelay(), 1.0);
    EXPECT_DOUBLE_EQ(indicator->completionDelay(), 0.17);
    indicator->setActivationDelay(0.5);
    indicator->setCompletionDelay(0.3);
    EXPECT_DOUBLE_EQ(indicator->activationDelay(), 0.5);
    EXPECT_DOUBLE_EQ(indicator->completionDelay(), 0.3);

    EXPECT_FALSE(indicator->isNetworkActivityOccurring());
    indicator->setActivityCount(2);
    // Whether activity is occurring follows the count at once, without running the loop. Only the
    // visible indicator waits for the delays.
    EXPECT_TRUE(indicator->isNetworkActivityOccurring());
    EXPECT_EQ(indicator->activityCount(), 2);
    runUntil(2);
    indicator->setActivityCount(0);
    EXPECT_FALSE(indicator->isNetworkActivityOccurring());
    runUntil(3);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].visible);
    // The count rises at 0 and the chosen 0.5 s delay passes, so the show comes at 0.5. The count
    // drops to 0 at 2, and 0.3 s later, at 2.3, the indicator hides.
    EXPECT_NEAR(changes[0].at, 0.5, 0.02);
    EXPECT_FALSE(changes[1].visible);
    EXPECT_NEAR(changes[1].at, 2.3, 0.02);
}

// A task suspended and then completed counts down once: the indicator stays on for the other task.
TEST_F(WCNetworkActivityIndicatorManagerTest, ASuspendedThenCompletedTaskCountsDownOnce) {
    auto a = task(), b = task();
    post(TaskDidResumeNotification, a);
    post(TaskDidResumeNotification, b);
    runUntil(1.5);
    // Two resumes make the count 2 and the suspension makes it 1. The completion of the same task
    // must leave it at 1; a second decrement would give 0 and hide the indicator while `b` still
    // runs.
    post(TaskDidSuspendNotification, a);
    post(TaskDidCompleteNotification, a);
    // Later than 1.5 + 0.17 = 1.67, when a count wrongly at 0 would already have hidden the
    // indicator.
    runUntil(2.5);
    EXPECT_EQ(indicator->activityCount(), 1);
    EXPECT_TRUE(indicator->isNetworkActivityIndicatorVisible());
    post(TaskDidCompleteNotification, b);
    // The last task ends at 2.5, so the indicator is gone from about 2.67 on.
    runUntil(3);
    EXPECT_FALSE(indicator->isNetworkActivityIndicatorVisible());

    // Plain decrements never go below zero.
    indicator->decrementActivityCount();
    indicator->decrementActivityCount();
    EXPECT_EQ(indicator->activityCount(), 0);
}

TEST_F(WCNetworkActivityIndicatorManagerTest, DisablingHidesAtOnceAndTheStatusFlagIsUsedWithoutABlock) {
    // Clearing the fixture's block makes the indicator drive the application's own flag, which
    // stays untouched while a block is set.
    indicator->setNetworkingActivityActionWithBlock(nullptr);
    std::vector<std::string> announced;
    indicator->setPropertyObserver([&](const std::string& key) { announced.push_back(key); });
    indicator->incrementActivityCount();
    runUntil(1.2);
    EXPECT_TRUE(platform::ui::Application::shared().isNetworkActivityIndicatorVisible());
    // The checks follow without running the loop, so hiding on disable must happen within this
    // call and skip the completion delay.
    indicator->setEnabled(false);
    EXPECT_FALSE(platform::ui::Application::shared().isNetworkActivityIndicatorVisible());
    EXPECT_EQ(indicator->currentState(), State::NotActive);
    // The first two come from the increment, the next two when the delay ends at 1.0, and the last
    // two from disabling. Disabling announces no change of the count, and the state is announced
    // before the visibility each time.
    const std::vector<std::string> expected = {"activityCount", "currentState", "currentState", "networkActivityIndicatorVisible",
                                               "currentState", "networkActivityIndicatorVisible"};
    EXPECT_EQ(announced, expected);
}

// The action block and the property observer run with the manager's lock let
// go: each may hand a read of the manager to another thread and wait for it
// (bounded, to fail rather than hang).
TEST_F(WCNetworkActivityIndicatorManagerTest, CallbacksMayWaitForAnotherThreadReadingTheManager) {
    std::vector<std::pair<bool, State>> seenByBlock;
    std::vector<std::string> announced;
    std::vector<std::unique_ptr<testing_support::OtherThread>> others; // joined as the test ends
    const auto readElsewhere = [&] {
        // The result is shared with the closure, so if the bounded wait gives up, a thread that
        // finishes late still writes to live storage.
        auto read = std::make_shared<std::pair<bool, State>>(false, State::NotActive);
        others.push_back(std::make_unique<testing_support::OtherThread>());
        EXPECT_TRUE(others.back()->runAndWait(
            [this, read] { *read = {indicator->isNetworkActivityIndicatorVisible(), indicator->currentState()}; }));
        return *read;
    };
    indicator->setNetworkingActivityActionWithBlock([&](bool) { seenByBlock.push_back(readElsewhere()); });
    indicator->setPropertyObserver([&](const std::string& key) {
        readElsewhere();
        announced.push_back(key);
    });
    indicator->incrementActivityCount();
    runUntil(1.5);
    indicator->decrementActivityCount();
    runUntil(3);
    // The values read from the other thread show that the visibility and state are already updated
    // when the block is called, on showing as well as on hiding.
    const std::vector<std::pair<bool, State>> expected = {{true, State::Active}, {false, State::NotActive}};
    EXPECT_EQ(seenByBlock, expected);
    // The increment announces a count and a state, the end of the delay at 1.0 a state and a
    // visibility. The decrement at 1.5 and the hide at about 1.67 repeat that pattern, making 4 +
    // 4 = 8.
    EXPECT_EQ(announced.size(), 8u); // two counts, four states, two visibilities
}
