#pragma once
// Which of the devices the browser lists this device tries to connect to, and
// when. A network may list thousands of services that never answer (a hostile
// host announcing fake devices, or a crowded school network): connecting to
// each as soon as it is listed, and again after every failure, kept the one
// real friend waiting behind them. So attempts are bounded:
//  - at most kMaxInFlight attempts (resolve and connect) run at once, and an
//    attempt that neither connects nor fails in kAttemptTimeout counts as failed;
//  - a device that failed waits before its next attempt, kFirstRetryDelay
//    doubling with each failure in a row; after kMaxQuickAttempts failures in
//    a row it waits kParkedDelay;
//  - free places go to devices that connected before, then to those that
//    failed least, then to the newest (first seen last: a device the
//    browser loses and finds again is not new);
//  - a device never tried before does not wait behind attempts that hang (a
//    resolve nobody answers): when no place is free, the oldest attempt that
//    ran kPreemptAfter or longer, to a device that never connected and was
//    first seen before the newest untried one, ends as failed to make room.
//    Each device is new once, so this is bounded, and an attempt is never
//    ended for a device older than its own.
// Every step is indexed, so thousands of listed devices cost a few tree steps
// per attempt. At most kMaxRemembered devices are remembered; past that the
// one listed longest ago (and not connecting or connected) is forgotten.
//
// Pure bookkeeping on times given by the caller (nanoseconds of the platform
// clock): it opens nothing, so its rules run on a virtual clock in tests.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

class ConnectionScheduler {
public:
    static constexpr size_t kMaxInFlight = 4;
    static constexpr int kMaxQuickAttempts = 4;
    static constexpr int64_t kSecond = 1'000'000'000;
    static constexpr int64_t kFirstRetryDelay = kSecond;
    static constexpr int64_t kParkedDelay = 300 * kSecond;
    static constexpr int64_t kAttemptTimeout = 8 * kSecond;
    static constexpr int64_t kPreemptAfter = kSecond;
    static constexpr size_t kMaxRemembered = 16384;

    // The browser lists the device (again); true when it was not listed before.
    bool listed(const std::string& name, int64_t now);
    // The browser no longer lists it: no new attempt, but one under way goes on.
    void unlisted(const std::string& name);
    // The browser starts over: nothing is listed any more.
    void unlistAll();
    // The devices to attempt now, best first, each counted as in flight from
    // `now` on; never more than the free places.
    std::vector<std::string> due(int64_t now);
    // The attempt connected.
    void connected(const std::string& name);
    // The attempt failed, or the connection ended: a failure in a row.
    void failed(const std::string& name, int64_t now);
    // Attempts to end now, oldest first: those in flight for kAttemptTimeout
    // or longer, and those that make room for devices never tried (see
    // above). They are still in flight: the caller ends them and reports
    // them failed.
    std::vector<std::string> overdue(int64_t now) const;
    // When due() or overdue() may next have something new; nullopt when nothing waits.
    std::optional<int64_t> nextDeadline() const;

    size_t inFlight() const { return inFlight_.size(); }
    size_t listedCount() const { return listedCount_; }
    size_t rememberedCount() const { return peers_.size(); }
    // The failures in a row of a device (0 for an unknown one).
    int failures(const std::string& name) const;

private:
    enum class Phase { Idle, InFlight, Connected };
    struct Peer {
        int64_t firstSeen = 0; // when it was first listed (while remembered)
        int64_t retryAt = 0; // no attempt before
        int64_t startedAt = 0;
        int failures = 0;
        int attempts = 0;
        bool listed = false;
        bool answered = false; // connected at least once
        bool ready = false;    // its wait was found over: in ready_, not waiting_
        Phase phase = Phase::Idle;
    };
    // Answered first, then fewest failures, then newest listed.
    using ReadyKey = std::tuple<bool, int, int64_t, std::string>;
    using TimeKey = std::pair<int64_t, std::string>;

    static int64_t retryDelay(int failures);
    // Every index holds a device by keys taken from its state: it leaves them
    // before its state changes and is filed again after.
    void unfile(const std::string& name, const Peer& peer);
    void file(const std::string& name, const Peer& peer);
    void forgetOldest();
    // The attempts that end to make room for untried devices, given the free places.
    std::vector<TimeKey> makingRoom(size_t free) const;

    std::map<std::string, Peer> peers_;
    std::set<ReadyKey> ready_;      // listed, idle, its wait over
    std::set<TimeKey> waiting_;     // listed, idle, by retryAt
    std::set<TimeKey> inFlight_;    // by startedAt
    std::set<TimeKey> forgettable_; // idle, by firstSeen
    std::set<TimeKey> untried_;     // listed, idle, never attempted, by firstSeen
    size_t listedCount_ = 0;
};
