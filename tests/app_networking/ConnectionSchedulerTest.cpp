// Which listed devices get a connection attempt, and when: bounded attempts
// on a virtual time line (plain nanoseconds handed in).

#include "app/networking/ConnectionScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int64_t kSecond = ConnectionScheduler::kSecond;
constexpr ConnectionScheduler::Announcer kOneHost = 0x0A000001; // 10.0.0.1
using Names = std::vector<std::string>;

std::string fake(size_t i) { return "Fake" + std::to_string(i); }

} // namespace

// A device that keeps failing waits 1, 2, 4 s after its first failures in a
// row; from kMaxQuickAttempts failures on (the row at the cap and the one
// over it) it waits five minutes. Each row: not due a nanosecond before its
// wait is over, due at the end of it.
TEST(ConnectionScheduler, FailuresInARowBackOffThenParkTheDevice) {
    ASSERT_EQ(ConnectionScheduler::kMaxQuickAttempts, 4);
    const struct {
        int failures;
        int64_t wait;
    } rows[] = {{1, kSecond}, {2, 2 * kSecond}, {3, 4 * kSecond}, {4, 300 * kSecond}, {5, 300 * kSecond}};
    ConnectionScheduler scheduler;
    int64_t now = 0;
    scheduler.listed("Friend", kOneHost, now);
    ASSERT_EQ(scheduler.due(now), Names{"Friend"}) << "a new device is tried at once";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.failures);
        scheduler.failed("Friend", now);
        EXPECT_EQ(scheduler.failures("Friend"), std::min(row.failures, ConnectionScheduler::kMaxQuickAttempts));
        EXPECT_EQ(scheduler.nextDeadline(), now + row.wait);
        EXPECT_TRUE(scheduler.due(now + row.wait - 1).empty());
        now += row.wait;
        EXPECT_EQ(scheduler.due(now), Names{"Friend"});
    }
    // Greeting back clears nothing (a host may greet at will); being heard
    // clears the failures: the next end waits a second again.
    scheduler.connected("Friend", now);
    EXPECT_EQ(scheduler.failures("Friend"), ConnectionScheduler::kMaxQuickAttempts);
    scheduler.heard("Friend");
    EXPECT_EQ(scheduler.failures("Friend"), 0);
    scheduler.failed("Friend", now);
    EXPECT_EQ(scheduler.nextDeadline(), now + kSecond);
}

// At most kMaxInFlight attempts at once (rows one under, at and one over the
// cap); a place freed by a failure or a connection goes to the next device.
TEST(ConnectionScheduler, AttemptsInFlightAreCapped) {
    const size_t cap = ConnectionScheduler::kMaxInFlight;
    for (const size_t devices : {cap - 1, cap, cap + 1}) {
        SCOPED_TRACE(devices);
        ConnectionScheduler scheduler;
        for (size_t i = 0; i < devices; ++i) scheduler.listed(fake(i), kOneHost, int64_t(i));
        const auto first = scheduler.due(10);
        EXPECT_EQ(first.size(), std::min(devices, cap));
        EXPECT_EQ(scheduler.inFlight(), std::min(devices, cap));
        EXPECT_EQ(scheduler.due(10).size(), 0u) << "no place is free";
        scheduler.failed(first.front(), 10);
        EXPECT_EQ(scheduler.due(10).size(), devices > cap ? 1u : 0u) << "the freed place goes to a waiting device";
        scheduler.connected(first.back(), 10);
        EXPECT_EQ(scheduler.due(10).size(), 0u) << "only the device that failed waits, backing off";
        EXPECT_EQ(scheduler.inFlight(), std::min(devices, cap) - 2 + (devices > cap ? 1 : 0));
    }
}

// Free places go to devices heard before, then to those that failed
// least, then to the newest listed.
TEST(ConnectionScheduler, DevicesThatAnsweredAndNewOnesGoFirst) {
    ConnectionScheduler scheduler;
    scheduler.listed("Answered", kOneHost, 0);
    scheduler.listed("Failed", kOneHost, 0);
    ASSERT_EQ(scheduler.due(0).size(), 2u);
    scheduler.connected("Answered", 0);
    scheduler.heard("Answered");
    scheduler.failed("Answered", 0); // its connection ended: it waits a second, as "Failed" does
    scheduler.failed("Failed", 0);
    scheduler.listed("Old", kOneHost, kSecond / 2);
    scheduler.listed("Middle", kOneHost, kSecond / 2 + 1);
    scheduler.listed("New", kOneHost, kSecond / 2 + 2);
    EXPECT_EQ(scheduler.due(kSecond), (Names{"Answered", "New", "Middle", "Old"}));
    scheduler.failed("Old", kSecond);
    EXPECT_EQ(scheduler.due(kSecond), Names{"Failed"}) << "the freed place; Old now waits";
}

// An attempt that neither connects nor fails runs out of time at
// kAttemptTimeout: not a nanosecond before.
TEST(ConnectionScheduler, AnAttemptThatHangsIsOverdueAtTheTimeout) {
    ConnectionScheduler scheduler;
    scheduler.listed("Hangs", kOneHost, 0);
    scheduler.listed("Later", kOneHost, 0);
    ASSERT_EQ(scheduler.due(0).size(), 2u);
    scheduler.failed("Later", 0);
    ASSERT_EQ(scheduler.due(kSecond), Names{"Later"});
    const int64_t timeout = ConnectionScheduler::kAttemptTimeout;
    EXPECT_TRUE(scheduler.overdue(timeout - 1).empty());
    EXPECT_EQ(scheduler.overdue(timeout), Names{"Hangs"});
    EXPECT_EQ(scheduler.overdue(timeout + kSecond), (Names{"Hangs", "Later"}));
    EXPECT_EQ(scheduler.nextDeadline(), timeout);
}

// Ten thousand fake devices that fail at once, each failure freeing its place
// for the next attempt (as the network manager does): when a real friend is
// listed half a minute in, it is in the very next batch of attempts, and the
// fakes have had at most kMaxQuickAttempts attempts each.
TEST(ConnectionScheduler, ARealFriendIsTriedFirstAmongTenThousandFailingFakes) {
    constexpr size_t kFakes = 10000;
    ConnectionScheduler scheduler;
    size_t fakeAttempts = 0;
    bool friendConnected = false;
    int64_t friendConnectedAt = -1;
    const int64_t friendListedAt = 30 * kSecond;
    for (int64_t now = 0; now <= 70 * kSecond; now += kSecond / 10) {
        if (now == 0)
            for (size_t i = 0; i < kFakes; ++i) scheduler.listed(fake(i), kOneHost, now);
        if (now == friendListedAt) scheduler.listed("Friend", kOneHost, now);
        for (auto due = scheduler.due(now); !due.empty(); due = scheduler.due(now)) {
            for (const auto& name : due) {
                if (name == "Friend") {
                    scheduler.connected(name, now);
                    scheduler.heard(name);
                    friendConnected = true;
                    friendConnectedAt = now;
                    continue;
                }
                ++fakeAttempts;
                scheduler.failed(name, now);
            }
        }
    }
    EXPECT_TRUE(friendConnected);
    EXPECT_EQ(friendConnectedAt, friendListedAt);
    EXPECT_LE(fakeAttempts, kFakes * size_t(ConnectionScheduler::kMaxQuickAttempts));
    EXPECT_GE(fakeAttempts, kFakes * size_t(ConnectionScheduler::kMaxQuickAttempts - 1));
}

// What is remembered of devices is bounded: past kMaxRemembered the device
// listed longest ago (not connecting) is forgotten. Rows one under, at and
// one over the bound.
TEST(ConnectionScheduler, RemembersAtMostTheBoundOfDevices) {
    const size_t bound = ConnectionScheduler::kMaxRemembered;
    for (const size_t devices : {bound - 1, bound, bound + 1}) {
        SCOPED_TRACE(devices);
        ConnectionScheduler scheduler;
        for (size_t i = 0; i < devices; ++i) scheduler.listed(fake(i), kOneHost, int64_t(i));
        EXPECT_EQ(scheduler.rememberedCount(), std::min(devices, bound));
        EXPECT_EQ(scheduler.listedCount(), std::min(devices, bound));
        // The oldest is the one forgotten: listing it again counts as new.
        EXPECT_EQ(scheduler.listed(fake(0), kOneHost, int64_t(devices)), devices > bound);
    }
}

// A device never tried does not wait behind attempts nobody answers: with
// every place taken, the oldest attempt to a device that never connected
// ends to make room once it ran kPreemptAfter (not a nanosecond before); an
// attempt to a device that connected before is left alone; a device tried
// once already waits its turn like the others.
TEST(ConnectionScheduler, ANewDeviceEndsTheOldestHangingAttemptAfterASecond) {
    const size_t cap = ConnectionScheduler::kMaxInFlight;
    const int64_t preempt = ConnectionScheduler::kPreemptAfter;
    ConnectionScheduler scheduler;
    scheduler.listed("Answered", kOneHost, 0);
    ASSERT_EQ(scheduler.due(0), Names{"Answered"});
    scheduler.connected("Answered", 0);
    scheduler.heard("Answered");
    scheduler.failed("Answered", 0);
    ASSERT_EQ(scheduler.due(kSecond), Names{"Answered"}); // in flight from 1 s, to a device that answered
    for (size_t i = 1; i < cap; ++i) scheduler.listed(fake(i), kOneHost, kSecond + int64_t(i));
    ASSERT_EQ(scheduler.due(2 * kSecond).size(), cap - 1); // hanging from 2 s
    EXPECT_TRUE(scheduler.overdue(3 * kSecond).empty()) << "nobody waits";

    scheduler.listed("Friend", kOneHost, 3 * kSecond);
    EXPECT_TRUE(scheduler.due(3 * kSecond).empty()) << "no place is free";
    EXPECT_EQ(scheduler.nextDeadline(), 2 * kSecond + preempt);
    const int64_t at = 2 * kSecond + preempt;
    EXPECT_TRUE(scheduler.overdue(at - 1).empty());
    const auto ended = scheduler.overdue(at);
    ASSERT_EQ(ended.size(), 1u) << "one place for one new device";
    EXPECT_NE(ended.front(), "Answered");
    EXPECT_EQ(scheduler.overdue(at + kSecond), ended) << "still one, later";
    scheduler.failed(ended.front(), at);
    EXPECT_EQ(scheduler.due(at), Names{"Friend"});
    EXPECT_TRUE(scheduler.overdue(at + kSecond).empty()) << "nobody untried waits any more";
    // The device that made room is not new any more: it waits its turn.
    EXPECT_TRUE(scheduler.due(at + 3 * kSecond / 2).empty());
    EXPECT_TRUE(scheduler.overdue(at + 3 * kSecond / 2).empty());
}

// Newest means first seen last: a device the browser lost and lists again
// keeps its place, never ends an attempt to a device seen after it, and
// comes after a device seen for the first time.
TEST(ConnectionScheduler, ADeviceListedAgainIsNotNew) {
    const size_t cap = ConnectionScheduler::kMaxInFlight;
    ConnectionScheduler scheduler;
    scheduler.listed("Old", kOneHost, 0);
    scheduler.unlisted("Old");
    for (size_t i = 0; i < cap; ++i) scheduler.listed(fake(i), kOneHost, kSecond + int64_t(i));
    ASSERT_EQ(scheduler.due(kSecond + kSecond / 2).size(), cap);
    EXPECT_TRUE(scheduler.listed("Old", kOneHost, 3 * kSecond)) << "listed again";
    EXPECT_TRUE(scheduler.due(3 * kSecond).empty()) << "no place is free";
    const int64_t t = kSecond + ConnectionScheduler::kAttemptTimeout; // under the attempts' time-out
    EXPECT_TRUE(scheduler.overdue(t).empty()) << "never tried, but the others were seen after it";
    EXPECT_EQ(scheduler.nextDeadline(), kSecond + kSecond / 2 + ConnectionScheduler::kAttemptTimeout);
    scheduler.listed("New", kOneHost, t);
    EXPECT_EQ(scheduler.overdue(t).size(), 1u) << "a device seen for the first time makes room";
    scheduler.failed(scheduler.overdue(t).front(), t);
    EXPECT_EQ(scheduler.due(t), Names{"New"});
    scheduler.failed("New", t);
    EXPECT_EQ(scheduler.due(t), Names{"Old"});
    // A browser that starts over lists anew: nothing listed waits any more.
    scheduler.unlistAll();
    EXPECT_EQ(scheduler.listedCount(), 0u);
    EXPECT_TRUE(scheduler.due(600 * kSecond).empty());
}

// Hosts flooding the network with fake devices, new ones every tenth of a
// second, the attempts to them hanging until the scheduler ends them; a
// friend announced by its own host half a minute in, the flood going on
// after it. However many hosts flood (rows one under, at and over the places
// in flight), their attempts have failed by then, so the friend's host,
// newly seen, takes a place the moment it is listed: one of theirs ends.
TEST(ConnectionScheduler, AFriendOnItsOwnHostIsTriedAtOnceAmongFloodingHosts) {
    using Announcer = ConnectionScheduler::Announcer;
    constexpr size_t kFakes = 10000;
    constexpr Announcer kFriendHost = 0x0A0000FE; // 10.0.0.254
    const size_t cap = ConnectionScheduler::kMaxInFlight;
    for (const size_t hosts : {cap - 1, cap, cap + 1}) {
        SCOPED_TRACE(hosts);
        ConnectionScheduler scheduler;
        size_t nextFake = 0;
        const auto flood = [&, hostCount = hosts](size_t count, int64_t now) {
            for (size_t i = 0; i < count; ++i, ++nextFake)
                scheduler.listed(fake(nextFake), kOneHost + Announcer(nextFake % hostCount), now);
        };
        flood(kFakes, 0);
        const int64_t friendListedAt = 30 * kSecond;
        size_t placesBeforeFriend = 0; // handed out since the friend was listed
        size_t fakeAttempts = 0;
        int64_t friendTriedAt = -1;
        for (int64_t now = 0; now <= 60 * kSecond && friendTriedAt < 0; now += kSecond / 10) {
            if (now == friendListedAt) scheduler.listed("Friend", kFriendHost, now);
            if (now > 0) flood(hosts * 10, now);
            for (const auto& name : scheduler.overdue(now)) scheduler.failed(name, now);
            for (const auto& name : scheduler.due(now)) {
                if (name == "Friend") friendTriedAt = now;
                else if (++fakeAttempts; now >= friendListedAt && friendTriedAt < 0) ++placesBeforeFriend;
            }
        }
        EXPECT_GT(fakeAttempts, cap) << "the flood kept the places busy";
        EXPECT_EQ(friendTriedAt, friendListedAt);
        EXPECT_EQ(placesBeforeFriend, 0u);
    }
}

// A host newly seen does not wait for a place: with every place held by
// hosts whose attempts failed before (rows: one host holding them all, one
// under, at and over as many hosts as places), one attempt ends the moment
// the friend's host is listed, of a host holding the most places, and the
// place is the friend's. Its host claims one place at a time: a second
// device of it listed meanwhile ends nothing.
TEST(ConnectionScheduler, ANewHostTakesAPlaceAtOnceFromHostsThatFailed) {
    using Announcer = ConnectionScheduler::Announcer;
    constexpr Announcer kFriendHost = 0x0A0000FE;
    constexpr size_t kFakes = 100;
    const size_t cap = ConnectionScheduler::kMaxInFlight;
    for (const size_t hosts : {size_t(1), cap - 1, cap, cap + 1}) {
        SCOPED_TRACE(hosts);
        ConnectionScheduler scheduler;
        std::map<std::string, size_t> hostOf;
        for (size_t i = 0; i < kFakes; ++i) {
            scheduler.listed(fake(i), kOneHost + Announcer(i % hosts), 0);
            hostOf[fake(i)] = i % hosts;
        }
        for (const auto& name : scheduler.due(0)) scheduler.failed(name, 0);
        const auto hanging = scheduler.due(0);
        ASSERT_EQ(hanging.size(), cap) << "every place held again, by hosts that failed";
        std::map<size_t, size_t> placesOf;
        for (const auto& name : hanging) ++placesOf[hostOf[name]];
        size_t most = 0;
        for (const auto& [host, places] : placesOf) most = std::max(most, places);

        const int64_t t = kSecond / 2;
        scheduler.listed("Friend", kFriendHost, t);
        const auto ended = scheduler.overdue(t);
        ASSERT_EQ(ended.size(), 1u) << "one place for one new host, at once";
        EXPECT_EQ(std::count(hanging.begin(), hanging.end(), ended.front()), 1);
        EXPECT_EQ(placesOf[hostOf[ended.front()]], most) << "of a host holding the most places";
        scheduler.failed(ended.front(), t);
        EXPECT_EQ(scheduler.due(t), Names{"Friend"});

        scheduler.listed("Friend 2", kFriendHost, t);
        EXPECT_TRUE(scheduler.overdue(t).empty()) << "its host holds a place already";
        EXPECT_TRUE(scheduler.due(t).empty());
    }

    // A host whose attempt failed gives up its place before one holding more
    // places that never failed: failures count before places.
    ConnectionScheduler scheduler;
    constexpr Announcer kOtherHost = kOneHost + 1;
    for (size_t i = 0; i < kFakes; ++i) scheduler.listed(fake(i), kOneHost, 0);
    scheduler.listed("Aa", kOtherHost, 0);
    scheduler.listed("Ab", kOtherHost, 0);
    const auto first = scheduler.due(0);
    ASSERT_EQ(std::count(first.begin(), first.end(), "Ab"), 1);
    scheduler.failed("Ab", 0);
    ASSERT_EQ(scheduler.due(0).size(), 1u); // the flood's third place
    scheduler.listed("Friend", kFriendHost, 0);
    const auto ended = scheduler.overdue(0);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended.front(), "Aa");
}

// The only attempt of a host newly seen is never ended for another's (rows
// one under and at as many such hosts as places): the friend's host takes a
// place of a host holding two at once, or else the first place that frees,
// ahead of the second devices of the hosts already served.
TEST(ConnectionScheduler, ANewHostAmongNewHostsHasTheFirstPlaceThatFrees) {
    using Announcer = ConnectionScheduler::Announcer;
    const size_t cap = ConnectionScheduler::kMaxInFlight;
    for (const size_t hosts : {cap - 1, cap}) {
        SCOPED_TRACE(hosts);
        ConnectionScheduler scheduler;
        for (size_t i = 0; i < hosts; ++i) scheduler.listed(fake(i), kOneHost + Announcer(i), 0);
        const auto first = scheduler.due(0);
        ASSERT_EQ(first.size(), hosts) << "one place each";
        for (size_t i = hosts; i < 2 * hosts; ++i) scheduler.listed(fake(i), kOneHost + Announcer(i % hosts), 0);
        if (hosts < cap) {
            ASSERT_EQ(scheduler.due(0).size(), 1u) << "the last place, to a second device";
        }
        const int64_t t = kSecond / 2;
        scheduler.listed("Friend", 0x0A0000FE, t);
        if (hosts < cap) {
            // The host served first, holding two places, gives one up.
            const auto ended = scheduler.overdue(t);
            ASSERT_EQ(ended.size(), 1u);
            EXPECT_TRUE(ended.front() == fake(0) || ended.front() == fake(hosts)) << ended.front();
            scheduler.failed(ended.front(), t);
            EXPECT_EQ(scheduler.due(t), Names{"Friend"});
            continue;
        }
        EXPECT_TRUE(scheduler.overdue(t).empty()) << "nobody's first attempt ends";
        EXPECT_TRUE(scheduler.due(t).empty());
        scheduler.failed(first.back(), 2 * t);
        EXPECT_EQ(scheduler.due(2 * t), Names{"Friend"}) << "the first place that frees";
    }
}

// A host claims a place from hosts that failed more than it: the friend's
// host, after one failure of its own, still claims one from hosts whose
// attempts failed twice or more; one that fails as often as they do waits
// its turn; a device of it that connected before claims one again once its
// wait is over. The flood's devices were all tried, so nothing untried makes
// room meanwhile.
TEST(ConnectionScheduler, AHostClaimsFromHostsThatFailedMoreOneThatAnsweredClaimsAgain) {
    using Announcer = ConnectionScheduler::Announcer;
    constexpr Announcer kFriendHost = 0x0A0000FE;
    const size_t cap = ConnectionScheduler::kMaxInFlight;
    for (const bool friendConnects : {false, true}) {
        SCOPED_TRACE(friendConnects);
        ConnectionScheduler scheduler;
        for (size_t i = 0; i < 2 * cap; ++i) scheduler.listed(fake(i), kOneHost + Announcer(i % cap), 0);
        for (int round = 0; round < 2; ++round)
            for (const auto& name : scheduler.due(0)) scheduler.failed(name, 0);
        ASSERT_EQ(scheduler.due(kSecond).size(), cap) << "tried once each, back again and hanging";
        ASSERT_EQ(scheduler.announcerFailures(fake(0)), 2);
        const int64_t t = kSecond + kSecond / 2;
        scheduler.listed("Friend", kFriendHost, t);
        const auto ended = scheduler.overdue(t);
        ASSERT_EQ(ended.size(), 1u);
        scheduler.failed(ended.front(), t);
        ASSERT_EQ(scheduler.due(t), Names{"Friend"});
        if (friendConnects) {
            scheduler.connected("Friend", t);
            scheduler.heard("Friend");
        }
        scheduler.failed("Friend", t); // the attempt, or the connection, ended
        ASSERT_EQ(scheduler.due(t).size(), 1u) << "the freed place goes round";
        if (!friendConnects) {
            scheduler.listed("Friend 2", kFriendHost, t);
            const auto claimed = scheduler.overdue(t);
            ASSERT_EQ(claimed.size(), 1u) << "one failure against their two or more: a place at once";
            scheduler.failed(claimed.front(), t);
            ASSERT_EQ(scheduler.due(t), Names{"Friend 2"});
            scheduler.failed("Friend 2", t);
            ASSERT_EQ(scheduler.due(t).size(), 1u);
            EXPECT_EQ(scheduler.announcerFailures("Friend 2"), 2);
            scheduler.listed("Friend 3", kFriendHost, t);
            EXPECT_TRUE(scheduler.overdue(t).empty()) << "failed as often as some of them: it waits its turn";
            EXPECT_TRUE(scheduler.due(t).empty());
            continue;
        }
        EXPECT_TRUE(scheduler.overdue(t + kSecond - 1).empty()) << "still backing off";
        const auto again = scheduler.overdue(t + kSecond);
        ASSERT_EQ(again.size(), 1u) << "it connected before: a place at once";
        EXPECT_NE(again.front(), "Friend");
        scheduler.failed(again.front(), t + kSecond);
        EXPECT_EQ(scheduler.due(t + kSecond), Names{"Friend"});
    }
}

// The announcers told apart are bounded: past kMaxAnnouncers - 1, devices of
// new announcers share the last turn, so a host answering from ever new
// addresses gets one turn however many it uses. Rows one under, at and over
// the bound. An announcer is forgotten with its last device: one listed again
// from elsewhere leaves its old announcer's turn.
TEST(ConnectionScheduler, AnnouncersAreBoundedAndForgottenWithTheirLastDevice) {
    using Announcer = ConnectionScheduler::Announcer;
    const size_t bound = ConnectionScheduler::kMaxAnnouncers;
    for (const size_t announcers : {bound - 1, bound, bound + 1}) {
        SCOPED_TRACE(announcers);
        ConnectionScheduler scheduler;
        for (size_t i = 0; i < announcers; ++i) scheduler.listed(fake(i), kOneHost + Announcer(i), 0);
        EXPECT_EQ(scheduler.announcerCount(), std::min(announcers, bound));
        EXPECT_EQ(scheduler.listedCount(), announcers) << "every device stays listed";
    }

    ConnectionScheduler scheduler;
    scheduler.listed("Moved", kOneHost, 0);
    scheduler.unlisted("Moved");
    EXPECT_TRUE(scheduler.listed("Moved", kOneHost + 1, kSecond));
    EXPECT_EQ(scheduler.announcerCount(), 1u);
    EXPECT_EQ(scheduler.due(kSecond), Names{"Moved"});
}

// A host answering from ever new addresses, past the bound, shares one turn:
// with bound - 2 hosts listed first and the friend's host taking the last own
// turn, a round of places gives the many spoofed addresses one, not one each
// (turns never served go newest first: the friend's, then the shared one).
TEST(ConnectionScheduler, AnnouncersPastTheBoundShareOneTurn) {
    using Announcer = ConnectionScheduler::Announcer;
    const size_t bound = ConnectionScheduler::kMaxAnnouncers;
    ConnectionScheduler scheduler;
    for (size_t i = 0; i + 2 < bound; ++i) scheduler.listed(fake(i), kOneHost + Announcer(i), 0);
    scheduler.listed("Friend", 0x0C000001, kSecond);
    for (size_t i = 0; i < 100; ++i) scheduler.listed("Spoofed" + std::to_string(i), 0x0D000000 + Announcer(i), kSecond);
    EXPECT_EQ(scheduler.announcerCount(), bound);
    const auto round = scheduler.due(kSecond);
    ASSERT_EQ(round.size(), ConnectionScheduler::kMaxInFlight);
    EXPECT_EQ(round.front(), "Friend") << "its turn, never served, is the newest";
    EXPECT_EQ(std::count_if(round.begin(), round.end(), [](const std::string& name) { return name.rfind("Spoofed", 0) == 0; }), 1)
        << "the spoofed addresses share one turn";
}

// A flooding host's new devices end its own hanging attempts to make room,
// never the one attempt of the friend's host (slow to resolve on a busy
// network): that one ends only at the timeout, a nanosecond under it still
// running, at it overdue.
TEST(ConnectionScheduler, AFloodNeverEndsTheOnlyAttemptOfAnotherHost) {
    constexpr ConnectionScheduler::Announcer kFriendHost = 0x0A0000FE;
    const size_t cap = ConnectionScheduler::kMaxInFlight;
    ConnectionScheduler scheduler;
    for (size_t i = 0; i + 1 < cap; ++i) scheduler.listed(fake(i), kOneHost, 0);
    ASSERT_EQ(scheduler.due(0).size(), cap - 1);
    scheduler.listed("Friend", kFriendHost, kSecond / 2);
    ASSERT_EQ(scheduler.due(kSecond / 2), Names{"Friend"});
    size_t nextFake = cap;
    for (int64_t now = kSecond; now < kSecond / 2 + ConnectionScheduler::kAttemptTimeout; now += kSecond / 10) {
        scheduler.listed(fake(nextFake++), kOneHost, now);
        for (const auto& name : scheduler.overdue(now)) {
            ASSERT_NE(name, "Friend") << now;
            scheduler.failed(name, now);
        }
        scheduler.due(now);
    }
    EXPECT_GT(nextFake, 2 * cap) << "the flood ran";
    const int64_t timeout = kSecond / 2 + ConnectionScheduler::kAttemptTimeout;
    const auto late = scheduler.overdue(timeout - 1);
    EXPECT_EQ(std::count(late.begin(), late.end(), "Friend"), 0);
    const auto atTimeout = scheduler.overdue(timeout);
    EXPECT_EQ(std::count(atTimeout.begin(), atTimeout.end(), "Friend"), 1);
}

namespace {

// Lets every attempt due connect and be heard, pass after pass, until nothing more is due.
size_t connectEverythingDue(ConnectionScheduler& scheduler, int64_t now) {
    size_t connected = 0;
    for (auto due = scheduler.due(now); !due.empty(); due = scheduler.due(now)) {
        for (const auto& name : due) {
            scheduler.connected(name, now);
            scheduler.heard(name);
            ++connected;
        }
    }
    return connected;
}

} // namespace

// Devices that all answer are connected to up to kMaxPeers at once (rows one
// under, at and one over the bound, spread over hosts so that no host holds
// its share); a connection that ends frees its place for the next device.
TEST(ConnectionScheduler, ConnectedDevicesAreBounded) {
    using Announcer = ConnectionScheduler::Announcer;
    const size_t bound = ConnectionScheduler::kMaxPeers;
    const size_t perHost = ConnectionScheduler::kMaxPeersPerAnnouncer / 2;
    for (const size_t devices : {bound - 1, bound, bound + 1}) {
        SCOPED_TRACE(devices);
        ConnectionScheduler scheduler;
        for (size_t i = 0; i < devices; ++i) scheduler.listed(fake(i), kOneHost + Announcer(i / perHost), 0);
        EXPECT_EQ(connectEverythingDue(scheduler, 0), std::min(devices, bound));
        EXPECT_EQ(scheduler.connectedCount(), std::min(devices, bound));
        EXPECT_EQ(scheduler.inFlight(), 0u);
        EXPECT_FALSE(scheduler.nextDeadline()) << "nothing to wait for while every place is held";
        scheduler.failed(fake(0), kSecond);
        EXPECT_EQ(scheduler.due(kSecond).size(), devices > bound ? 1u : 0u) << "the freed place goes to the one left";
    }
}

// A host announcing many devices that all answer holds at most its share of
// places (rows one under, at and one over it); a friend on another host that
// comes after is still connected to, and a place the host gives up is its again.
TEST(ConnectionScheduler, OneHostHoldsAtMostItsShareOfPlaces) {
    const size_t share = ConnectionScheduler::kMaxPeersPerAnnouncer;
    for (const size_t devices : {share - 1, share, share + 1}) {
        SCOPED_TRACE(devices);
        ConnectionScheduler scheduler;
        for (size_t i = 0; i < devices; ++i) scheduler.listed(fake(i), kOneHost, 0);
        EXPECT_EQ(connectEverythingDue(scheduler, 0), std::min(devices, share));
        scheduler.listed("Friend", kOneHost + 1, kSecond);
        EXPECT_EQ(scheduler.due(kSecond), Names{"Friend"});
        scheduler.connected("Friend", kSecond);
        scheduler.heard("Friend");
        EXPECT_TRUE(scheduler.overdue(kSecond).empty()) << "no connection is ended to make room";
        scheduler.failed(fake(0), 2 * kSecond);
        EXPECT_EQ(scheduler.due(2 * kSecond).size(), devices > share ? 1u : 0u);
    }
}

namespace {

// One hostile host on the virtual clock: ten thousand fake devices announced
// from its addresses, each attempt to them behaving alike, and a real friend
// on its own address listed late, which answers and greets at once. The
// attempts are driven as the network manager drives them: ended attempts
// fail, due ones start, every tenth of a second.
enum class Fakes {
    AcceptQuietly,  // the port accepts, the greeting never comes
    NeverAnswer,    // nothing answers: the attempt hangs until its time-out
    AnswerGreeting, // each greets back as the device dialed, then says nothing
    AnswerAndSpeak, // each greets back and says something under its name: it is heard
    RefuseAtOnce,   // the address refuses the connection: the attempt fails as it starts
};

struct HostileNetwork {
    size_t addresses;
    Fakes fakes;
    int64_t friendListedAt;
};

// When the friend's connection was made and heard, counted from its listing; -1 if never within a minute.
int64_t friendConnectedAfter(const HostileNetwork& network) {
    using Announcer = ConnectionScheduler::Announcer;
    constexpr size_t kFakes = 10000;
    constexpr Announcer kHostile = 0x0A000100; // 10.0.1.0 onwards
    constexpr Announcer kFriendHost = 0x0A000002;
    ConnectionScheduler scheduler;
    for (size_t i = 0; i < kFakes; ++i) scheduler.listed(fake(i), kHostile + Announcer(i % network.addresses), 0);
    for (int64_t now = 0; now <= network.friendListedAt + 60 * kSecond; now += kSecond / 10) {
        if (now == network.friendListedAt) scheduler.listed("Friend", kFriendHost, now);
        for (const auto& name : scheduler.overdue(now)) scheduler.failed(name, now);
        // Refused attempts free their places at once: the places go round again.
        for (auto due = scheduler.due(now); !due.empty(); due = scheduler.due(now)) {
            for (const auto& name : due) {
                if (name == "Friend") {
                    scheduler.reached(name, now);
                    scheduler.connected(name, now);
                    scheduler.heard(name);
                    return now - network.friendListedAt;
                }
                if (network.fakes == Fakes::RefuseAtOnce) scheduler.failed(name, now);
                if (network.fakes == Fakes::AcceptQuietly || network.fakes == Fakes::AnswerGreeting)
                    scheduler.reached(name, now);
                if (network.fakes == Fakes::AnswerGreeting || network.fakes == Fakes::AnswerAndSpeak)
                    scheduler.connected(name, now);
                if (network.fakes == Fakes::AnswerAndSpeak) scheduler.heard(name);
            }
        }
    }
    return -1;
}

} // namespace

// Whatever one hostile host with up to 100 addresses does with ten thousand
// fakes, a friend listed late is connected to and heard within 10 seconds:
// ports that accept and never greet (from 4, 64 and 100 addresses), addresses
// that never answer or refuse at once (80 and 100), fakes that greet back as
// asked and then say nothing (4, 6, 64 and 100), the friend listed 5, 10 and
// 30 seconds into the flood, fakes that greet and speak from 4 and 6 addresses
// (each holding its share). Each attempt to a fake costs one place for a few seconds at most,
// hosts whose attempts failed yield their places to one that has not,
// fakes never heard hold few places together and give them up, and a host
// holding more places than the friend's and one more gives one up however
// much its devices say.
TEST(ConnectionScheduler, AFriendIsConnectedWithinTenSecondsWhateverOneHostileHostDoes) {
    const struct {
        size_t addresses;
        Fakes fakes;
    } hosts[] = {{4, Fakes::AcceptQuietly},  {64, Fakes::AcceptQuietly}, {100, Fakes::AcceptQuietly},
                 {80, Fakes::NeverAnswer},   {100, Fakes::NeverAnswer},  {4, Fakes::NeverAnswer},
                 {4, Fakes::AnswerGreeting}, {6, Fakes::AnswerGreeting}, {64, Fakes::AnswerGreeting},
                 {100, Fakes::AnswerGreeting}, {80, Fakes::RefuseAtOnce}, {100, Fakes::RefuseAtOnce},
                 {4, Fakes::AnswerAndSpeak},  {6, Fakes::AnswerAndSpeak}};
    for (const auto& host : hosts) {
        for (const int64_t listedAt : {5 * kSecond, 10 * kSecond, 30 * kSecond}) {
            const char* kind = host.fakes == Fakes::AcceptQuietly ? " quiet"
                               : host.fakes == Fakes::NeverAnswer ? " dead"
                               : host.fakes == Fakes::AnswerGreeting ? " greeting"
                               : host.fakes == Fakes::AnswerAndSpeak ? " speaking" : " refusing";
            SCOPED_TRACE(std::to_string(host.addresses) + kind + ", friend at " + std::to_string(listedAt / kSecond) + " s");
            const int64_t after = friendConnectedAfter({host.addresses, host.fakes, listedAt});
            EXPECT_GE(after, 0) << "never connected";
            EXPECT_LE(after, 10 * kSecond);
        }
    }
}

namespace {

// `count` devices from announcers of their own (so that no announcer holds its
// share), each connected at `now` and never heard.
Names connectSilently(ConnectionScheduler& scheduler, size_t count, ConnectionScheduler::Announcer first, int64_t now) {
    Names names;
    for (size_t i = 0; i < count; ++i) {
        names.push_back("Silent" + std::to_string(first + i));
        scheduler.listed(names.back(), first + ConnectionScheduler::Announcer(i), now);
    }
    for (auto due = scheduler.due(now); !due.empty(); due = scheduler.due(now))
        for (const auto& name : due) scheduler.connected(name, now);
    return names;
}

} // namespace

// Devices never heard hold at most kMaxSilentPeers places together, whatever
// announced them (rows one under, at and one over, each from an address of
// its own); one heard no longer counts among them and frees a place for the
// next. Greeting back clears no failure of the device or its announcer; being
// heard clears both.
TEST(ConnectionScheduler, DevicesNeverHeardHoldABoundedShareTogether) {
    const size_t bound = ConnectionScheduler::kMaxSilentPeers;
    for (const size_t devices : {bound - 1, bound, bound + 1}) {
        SCOPED_TRACE(devices);
        ConnectionScheduler scheduler;
        const auto names = connectSilently(scheduler, devices, kOneHost, 0);
        EXPECT_EQ(scheduler.connectedCount(), std::min(devices, bound));
        EXPECT_EQ(scheduler.silentPlaces(), std::min(devices, bound));
        scheduler.heard(names.front());
        EXPECT_EQ(scheduler.silentPlaces(), std::min(devices, bound) - 1);
        EXPECT_EQ(scheduler.due(0).size(), devices > bound ? 1u : 0u) << "the place of the one heard goes to the one left";
    }

    ConnectionScheduler scheduler;
    scheduler.listed("Greets", kOneHost, 0);
    ASSERT_EQ(scheduler.due(0), Names{"Greets"});
    scheduler.failed("Greets", 0);
    ASSERT_EQ(scheduler.due(kSecond), Names{"Greets"});
    scheduler.connected("Greets", kSecond);
    EXPECT_EQ(scheduler.failures("Greets"), 1) << "greeting back is no progress";
    EXPECT_EQ(scheduler.announcerFailures("Greets"), 1);
    scheduler.heard("Greets");
    EXPECT_EQ(scheduler.failures("Greets"), 0);
    EXPECT_EQ(scheduler.announcerFailures("Greets"), 0);
}

// A newcomer needing a place takes the place of a connection never heard,
// once it has had kHearingGrace to be heard: not a nanosecond before, at it
// and one over. Rows: the silent places all held (the newcomer never heard
// either), and every place held, the silent ones among them. The one giving
// way is of the announcer holding most places; a device heard never gives way.
TEST(ConnectionScheduler, ANewcomerTakesThePlaceOfAConnectionNeverHeardAfterItsGrace) {
    using Announcer = ConnectionScheduler::Announcer;
    const int64_t grace = ConnectionScheduler::kHearingGrace;
    constexpr Announcer kCrowded = 0x0B000000, kFriendHost = 0x0A0000FE;
    for (const bool everyPlace : {false, true}) {
        for (const int64_t after : {grace - 1, grace, grace + 1}) {
            SCOPED_TRACE(std::to_string(everyPlace) + " " + std::to_string(after));
            ConnectionScheduler scheduler;
            if (everyPlace) {
                // Every place but the silent ones held by devices heard, four per announcer.
                for (size_t i = 0; i < ConnectionScheduler::kMaxPeers - ConnectionScheduler::kMaxSilentPeers; ++i)
                    scheduler.listed("Heard" + std::to_string(i), 0x0C000000 + Announcer(i / 4), 0);
                connectEverythingDue(scheduler, 0);
            }
            // The silent places: two from one announcer, the rest one each.
            auto silent = connectSilently(scheduler, ConnectionScheduler::kMaxSilentPeers - 2, kCrowded + 2, kSecond);
            scheduler.listed("Twice A", kCrowded, 2 * kSecond);
            scheduler.listed("Twice B", kCrowded, 2 * kSecond);
            for (auto due = scheduler.due(2 * kSecond); !due.empty(); due = scheduler.due(2 * kSecond))
                for (const auto& name : due) scheduler.connected(name, 2 * kSecond);
            ASSERT_EQ(scheduler.silentPlaces(), ConnectionScheduler::kMaxSilentPeers);
            ASSERT_EQ(scheduler.connectedCount(), everyPlace ? ConnectionScheduler::kMaxPeers : ConnectionScheduler::kMaxSilentPeers);

            scheduler.listed("Friend", kFriendHost, 2 * kSecond);
            EXPECT_TRUE(scheduler.due(2 * kSecond).empty()) << "no place for it yet";
            const int64_t over = 2 * kSecond + grace; // when the grace of the last connected is over
            EXPECT_EQ(scheduler.nextDeadline(), over);
            const int64_t now = 2 * kSecond + after;
            const auto ended = scheduler.overdue(now);
            if (after < grace) {
                EXPECT_TRUE(ended.empty());
                continue;
            }
            ASSERT_EQ(ended.size(), 1u);
            EXPECT_EQ(ended.front(), "Twice A") << "of the announcer holding most, connected longest ago";
            scheduler.failed(ended.front(), now);
            EXPECT_EQ(scheduler.due(now), Names{"Friend"});
            scheduler.connected("Friend", now);
            scheduler.heard("Friend");
            EXPECT_EQ(scheduler.announcerFailures("Twice B"), 1) << "the place given up counts against its announcer";
        }
    }
}

// A host greeting back from its four addresses with devices that never say
// anything, for two minutes, each of its connections giving way in turn: it
// never holds more than the silent share, its failures never clear (its
// share halves and stays halved), and a friend listed late gets a place
// within the grace and keeps it.
TEST(ConnectionScheduler, AHostFillingPlacesWithSilentDevicesStaysHalved) {
    using Announcer = ConnectionScheduler::Announcer;
    constexpr Announcer kHostile = 0x0A000100, kFriendHost = 0x0A000002;
    ConnectionScheduler scheduler;
    for (size_t i = 0; i < 1000; ++i) scheduler.listed(fake(i), kHostile + Announcer(i % 4), 0);
    int lowestLateFailures = ConnectionScheduler::kMaxCountedFailures;
    int64_t friendSince = -1;
    for (int64_t now = 0; now <= 120 * kSecond; now += kSecond / 10) {
        if (now == 60 * kSecond) scheduler.listed("Friend", kFriendHost, now);
        for (const auto& name : scheduler.overdue(now)) {
            ASSERT_NE(name, "Friend");
            scheduler.failed(name, now);
        }
        for (const auto& name : scheduler.due(now)) {
            scheduler.reached(name, now);
            scheduler.connected(name, now);
            if (name == "Friend") {
                scheduler.heard(name);
                friendSince = now;
            }
        }
        ASSERT_LE(scheduler.silentPlaces(), ConnectionScheduler::kMaxSilentPeers);
        if (now >= 30 * kSecond) lowestLateFailures = std::min(lowestLateFailures, scheduler.announcerFailures(fake(0)));
    }
    EXPECT_GT(lowestLateFailures, ConnectionScheduler::kMaxQuickAttempts) << "its share stayed halved";
    ASSERT_GE(friendSince, 60 * kSecond);
    EXPECT_LE(friendSince - 60 * kSecond, ConnectionScheduler::kHearingGrace);
}

// With every place held by devices heard, a newcomer's host takes a place at
// once from the host holding the most, when that one holds more than the
// newcomer's and one more (however useful its devices): one host cannot keep
// another out by having its devices speak. Rows: the most any host holds is
// one, two and three, against a newcomer's host holding none; and two
// against one holding one already. The host giving way gives up its device
// connected longest ago, and counts a failure; it does not take the place back.
TEST(ConnectionScheduler, AHostHoldingMostGivesAPlaceToAnotherWhateverItsDevicesSay) {
    using Announcer = ConnectionScheduler::Announcer;
    constexpr Announcer kSingles = 0x0C000000, kCrowded = 0x0B000000, kFriendHost = 0x0A0000FE;
    const struct {
        size_t most;
        bool friendHoldsOne;
        bool givesWay;
    } rows[] = {{1, false, false}, {2, false, true}, {3, false, true}, {2, true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.most) + (row.friendHoldsOne ? ", the friend's host holding one" : ""));
        ConnectionScheduler scheduler;
        const size_t friendHolds = row.friendHoldsOne ? 1 : 0;
        for (size_t i = 0; i < row.most; ++i) scheduler.listed("Crowded" + std::to_string(i), kCrowded, 0);
        if (row.friendHoldsOne) scheduler.listed("Friend's first", kFriendHost, 0);
        connectEverythingDue(scheduler, 0);
        for (size_t i = 0; i + row.most + friendHolds < ConnectionScheduler::kMaxPeers; ++i)
            scheduler.listed("Single" + std::to_string(i), kSingles + Announcer(i), kSecond);
        connectEverythingDue(scheduler, kSecond);
        ASSERT_EQ(scheduler.connectedCount(), ConnectionScheduler::kMaxPeers);
        ASSERT_EQ(scheduler.silentPlaces(), 0u);

        scheduler.listed("Friend", kFriendHost, 2 * kSecond);
        EXPECT_TRUE(scheduler.due(2 * kSecond).empty()) << "no place is free";
        const auto ended = scheduler.overdue(2 * kSecond);
        if (!row.givesWay) {
            EXPECT_TRUE(ended.empty());
            EXPECT_FALSE(scheduler.nextDeadline());
            continue;
        }
        ASSERT_EQ(ended, Names{"Crowded0"});
        scheduler.failed(ended.front(), 2 * kSecond);
        EXPECT_EQ(scheduler.announcerFailures("Crowded0"), 1);
        EXPECT_EQ(scheduler.due(2 * kSecond), Names{"Friend"});
        scheduler.connected("Friend", 2 * kSecond);
        scheduler.heard("Friend");
        for (int64_t now = 2 * kSecond; now < 20 * kSecond; now += kSecond / 10) {
            EXPECT_TRUE(scheduler.overdue(now).empty()) << "nobody takes it back";
            EXPECT_TRUE(scheduler.due(now).empty());
        }
    }
}
