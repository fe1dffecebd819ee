/*
 * Checks how network flags become a status, for the general rule and the stricter local Wi-Fi
 * rule, and how changes are announced. A scripted provider takes the place of the system's, so a
 * test sets the flags and then reads the status through objects that ask the provider. The
 * conversion functions and the flag line are also called directly with numbers. Notifications
 * arrive through the main run loop, so the last test has to run that loop before it counts them.
 */
#include "support/LogCapture.h"
#include "support/ScriptedReachability.h"

#include "app/services/Reachability.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/http/Reachability.h"
#include "platform/runloop/RunLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace {

// The provider is shared by the whole process, so it is installed before each test and taken out
// afterwards. Tests keep hold of it through flags and change what the network reports.
class AppReachability : public ::testing::Test {
protected:
    void SetUp() override { platform::Reachability::setProvider(flags); }
    void TearDown() override { platform::Reachability::setProvider(nullptr); }
    std::shared_ptr<testsupport::ScriptedReachability> flags =
        std::make_shared<testsupport::ScriptedReachability>();
};

} // namespace

TEST_F(AppReachability, BothRulesReadTheFlagsAsDocumented) {
    struct Case {
        uint32_t flags;
        NetworkStatus general, localWiFi;
    };
    // The flags are bits: 0x2 is reachable, 0x4 needs a connection, 0x8 connects on traffic, 0x10
    // needs a person, 0x20 connects on demand, 0x20000 is a direct link and 0x40000 is cellular.
    // 0x26 is Wi-Fi because it connects by itself, while 0x36 is not reachable. The local rule
    // wants both 0x2 and 0x20000.
    const Case cases[] = {
        {0x0, NotReachable, NotReachable},
        {0x2, ReachableViaWiFi, NotReachable},
        {0x2 | 0x4, NotReachable, NotReachable},               // connection needed, nothing automatic
        {0x2 | 0x4 | 0x20, ReachableViaWiFi, NotReachable},    // on demand, no intervention
        {0x2 | 0x4 | 0x8, ReachableViaWiFi, NotReachable},     // on traffic
        {0x2 | 0x4 | 0x20 | 0x10, NotReachable, NotReachable}, // on demand but a person must act
        {0x2 | 0x40000, ReachableViaWWAN, NotReachable},
        {0x20002, ReachableViaWiFi, ReachableViaWiFi},
        {0x20000, NotReachable, NotReachable}, // direct but not reachable
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(Reachability::networkStatusForFlags(c.flags), c.general);
        EXPECT_EQ(Reachability::localWiFiStatusForFlags(c.flags), c.localWiFi);
    }
}

TEST_F(AppReachability, TheConstructorsPickTheirRuleAndUnreadableFlagsMeanNotReachable) {
    auto internet = Reachability::reachabilityForInternetConnection();
    auto wifi = Reachability::reachabilityForLocalWiFi();
    auto host = Reachability::reachabilityWithHostName("collector.example");
    ASSERT_TRUE(internet && wifi && host);
    // An empty host name gives no object at all, so callers have to check the result.
    EXPECT_EQ(Reachability::reachabilityWithHostName(""), nullptr);

    // The three objects read the same flags and differ by their rule: plain 0x2 is Wi-Fi for the
    // internet and host objects, but not for the local one, which wants 0x20002.
    flags->set(0x2);
    EXPECT_EQ(internet->currentReachabilityStatus(), ReachableViaWiFi);
    EXPECT_EQ(host->currentReachabilityStatus(), ReachableViaWiFi);
    EXPECT_EQ(wifi->currentReachabilityStatus(), NotReachable); // not a direct link
    flags->set(0x20002);
    EXPECT_EQ(wifi->currentReachabilityStatus(), ReachableViaWiFi);
    flags->set(0x2 | 0x4);
    EXPECT_TRUE(internet->connectionRequired());

    // Created after the reads above, because reading flags that exist writes a line to the log.
    testsupport::LogCapture log;
    // No value means that the flags could not be read, which is not the same as 0, although both
    // end as not reachable.
    flags->set(std::nullopt);
    EXPECT_EQ(internet->currentReachabilityStatus(), NotReachable);
    EXPECT_EQ(wifi->currentReachabilityStatus(), NotReachable);
    EXPECT_FALSE(internet->connectionRequired());
    EXPECT_TRUE(log.lines().empty()) << "unreadable flags are not logged";
}

TEST_F(AppReachability, TheFlagLineShowsEveryFlagInItsPlace) {
    EXPECT_EQ(Reachability::flagStatusLine(0, "networkStatusForFlags"),
              "Reachability Flag Status: -- ------- networkStatusForFlags");
    // 0x7003F sets each of the nine flags shown, so every place holds its letter. With 0x20002
    // just R and d remain, and the other places keep a dash, so the columns stay aligned.
    EXPECT_EQ(Reachability::flagStatusLine(0x7003F, "localWiFiStatusForFlags"),
              "Reachability Flag Status: WR tcCiDld localWiFiStatusForFlags");
    EXPECT_EQ(Reachability::flagStatusLine(0x20002, "x"), "Reachability Flag Status: -R ------d x");

    testsupport::LogCapture log;
    // Called for its side effect: working out a status logs one flag line, ending with the name of
    // the rule.
    Reachability::networkStatusForFlags(0x2);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "Reachability Flag Status: -R ------- networkStatusForFlags");
}

TEST_F(AppReachability, ChangesArePostedWhileTheNotifierRunsAndNotAfter) {
    auto reachability = Reachability::reachabilityForInternetConnection();
    auto other = Reachability::reachabilityForLocalWiFi(); // not started: never posts
    int posted = 0, postedForOther = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observer is tied to one object, so a notification posted for the other is counted
    // separately.
    const auto token = center.addObserver(kReachabilityChangedNotification, reachability,
                                          [&](const platform::Notification& n) {
                                              EXPECT_EQ(n.object, reachability);
                                              EXPECT_TRUE(n.userInfo.isNil());
                                              ++posted;
                                          });
    const auto otherToken = center.addObserver(kReachabilityChangedNotification, other,
                                               [&](const platform::Notification&) { ++postedForOther; });
    ASSERT_TRUE(reachability->startNotifier());

    flags->announce(0x2);
    // Waits until the count is reached, for at most 20 seconds, and returns false if it is not.
    // Waiting after each announcement keeps the two changes from being counted together.
    EXPECT_TRUE(platform::RunLoop::main()->runUntil([&] { return posted == 1; }, 20));
    flags->announce(0x0);
    EXPECT_TRUE(platform::RunLoop::main()->runUntil([&] { return posted == 2; }, 20));
    EXPECT_EQ(postedForOther, 0);

    reachability->stopNotifier();
    flags->announce(0x2);
    // The condition is never true, so the loop runs for the full 0.3 seconds and gives a late
    // notification time to arrive before the count is checked.
    platform::RunLoop::main()->runUntil([] { return false; }, 0.3);
    EXPECT_EQ(posted, 2);

    // The observers refer to local variables of this test, so they must be removed before those go
    // out of scope.
    center.removeObserver(token);
    center.removeObserver(otherToken);
}
