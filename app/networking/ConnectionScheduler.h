#pragma once
// Which of the devices the browser lists this device tries to connect to, and
// when. A network may list thousands of services that never answer (a hostile
// host announcing fake devices, or a crowded school network): connecting to
// each as soon as it is listed, and again after every failure, kept the one
// real friend waiting behind them. So attempts are bounded:
//  - at most kMaxInFlight attempts run at once. An attempt is made once the
//    other side has greeted as the device dialed (MeshGreeting.h): one that
//    has not reached it (resolve and connect) in kAttemptTimeout, or has
//    reached it and not been greeted in kGreetingTimeout after, counts as
//    failed: an address that never answers, or a port that accepts and says
//    nothing, costs a few seconds of one place;
//  - a device that failed waits before its next attempt, kFirstRetryDelay
//    doubling with each failure in a row; after kMaxQuickAttempts failures in
//    a row it waits kParkedDelay;
//  - free places go round the announcers (the addresses that announced the
//    devices), one place each in turn, those with a device that connected
//    before first, then those that failed least lately (failures in a row of
//    any of their devices, up to kMaxCountedFailures), then the one served
//    longest ago, a host never served before the newest first: a host
//    announcing ten thousand devices gets no more turns than the friend's
//    announcing its one, and a host whose attempts fail goes behind every
//    host whose attempts did not, however many addresses it uses. Within one announcer, places go to
//    devices that connected before, then to those that failed least, then to
//    the newest (first seen last: a device the browser loses and finds again
//    is not new);
//  - a device never tried before does not wait behind attempts that hang (a
//    resolve nobody answers): when no place is free, the oldest attempt that
//    ran kPreemptAfter or longer, to a device that never connected and was
//    first seen before the newest untried one, ends as failed to make room;
//    but not the only attempt of an announcer for another's device.
//    Each device is new once, so this is bounded, and an attempt is never
//    ended for a device older than its own;
//  - a host newly seen, or one whose device connected before, does not wait
//    for a place at all: when its turn comes and no place is free, an
//    attempt ends at once to make room (to a device that never connected, of
//    the host that failed most, then holding the most places, oldest first),
//    if its host has failed more than the newcomer's, or as much and holds
//    more than one place. So attempts to dead hosts cost nothing on the way of
//    a new one, and the first attempts of a new host are never ended for
//    another's. A host claims one place at a time; one whose device connected
//    before claims as a new one does.
// Every device connected holds its socket, its buffers and a share of what
// this one sends, for as long as the other side keeps the connection: a host
// announcing thousands of devices that all answer would otherwise be
// connected to until the descriptors ran out. So at most kMaxPeers devices
// are connected or being connected to at once, and at most
// kMaxPeersPerAnnouncer of them announced by one announcer, halved with each
// failure of it in a row past kMaxQuickAttempts (down to one): a host cannot take every place from
// the friends that come after it. An announcer holding its share waits for
// one of its places to be given up.
// A place is kept by what a device does, not by having greeted: a device is
// useful once it has been heard (it sent something under its name, over
// either connection). Until then its failures in a row, and its announcer's,
// stand: greeting again and again resets nothing, so a host filling places
// with devices that say nothing keeps its share halved. Devices never heard
// hold at most kMaxSilentPeers places together, however many announcers
// announced them (a host may answer from any number of addresses). When the
// device whose turn comes needs a place (every place held, or it was never
// heard and the silent places are all held), the least useful connection
// gives way: one never heard for kHearingGrace since it connected, of an
// announcer other than the claimer's that failed at least as often, the one
// holding most places, connected longest ago. Failing that, with every place
// held, a device heard gives way at once by the same order, if its announcer
// holds more places than the claimer's and one more: devices that speak are
// cheap to make, so a host cannot keep another out by having its fakes say
// something, and the one that gave way, holding one fewer, takes nothing
// back. "Connected before" above means heard before.
// At most kMaxAnnouncers announcers are told apart (as many as a local
// network of 256 addresses holds): past that, the devices of any announcer
// not already known share the last turn, so that a host answering from ever
// new addresses cannot take the turns from the rest.
// An announcer is forgotten with the last device it announced.
//
// Every step is indexed, so thousands of listed devices cost a few tree steps
// per attempt. At most kMaxRemembered devices are remembered; past that the
// one listed longest ago (and not connecting or connected) is forgotten.
//
// Pure bookkeeping on times given by the caller (nanoseconds of the platform
// clock): it opens nothing, so its rules run on a virtual clock in tests.

#include <functional>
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
    static constexpr int64_t kAttemptTimeout = 4 * kSecond;
    static constexpr int64_t kGreetingTimeout = 3 * kSecond;
    static constexpr int kMaxCountedFailures = 8;
    static constexpr int64_t kPreemptAfter = kSecond;
    static constexpr size_t kMaxRemembered = 16384;
    static constexpr size_t kMaxAnnouncers = 256;
    static constexpr size_t kMaxPeers = 64;
    static constexpr size_t kMaxPeersPerAnnouncer = 16;
    static constexpr size_t kMaxSilentPeers = kMaxPeersPerAnnouncer;
    // A friend's first command follows its greeting at once; this leaves it a busy network's delay.
    static constexpr int64_t kHearingGrace = 5 * kSecond;
    // An IPv4 address as a number; 0 when unknown (such devices share a turn).
    using Announcer = uint32_t;

    // The browser lists the device (again), announced by `announcer`; true
    // when it was not listed before. A device listed again after it went
    // counts as announced by its new announcer.
    bool listed(const std::string& name, Announcer announcer, int64_t now);
    // The browser no longer lists it: no new attempt, but one under way goes on.
    void unlisted(const std::string& name);
    // The browser starts over: nothing is listed any more.
    void unlistAll();
    // The devices to attempt now, best first, each counted as in flight from
    // `now` on; never more than the free places.
    std::vector<std::string> due(int64_t now);
    // The attempt's connection opened: the other side has kGreetingTimeout to greet.
    void reached(const std::string& name, int64_t now);
    // The attempt connected: the other side greeted as the device dialed.
    void connected(const std::string& name, int64_t now);
    // The device sent something under its name: it is useful from now on,
    // and its failures and its announcer's are cleared.
    void heard(const std::string& name);
    // The attempt failed, or the connection ended: a failure in a row.
    void failed(const std::string& name, int64_t now);
    // Attempts to end now: those past their time-out (unreached after
    // kAttemptTimeout, ungreeted kGreetingTimeout after they were reached;
    // earliest first), those that make room for a new or answering host, and
    // those that make room for devices never tried (see above); when none
    // of these, a connection that gives way (see above). The
    // caller ends them and reports them failed.
    std::vector<std::string> overdue(int64_t now);
    // When due() or overdue() may next have something new; nullopt when nothing waits.
    std::optional<int64_t> nextDeadline() const;

    size_t inFlight() const { return inFlight_.size(); }
    size_t connectedCount() const { return connected_; }
    // Places held by devices never heard: connected, or attempts in flight.
    size_t silentPlaces() const { return silent_.size() + silentInFlight_; }
    size_t listedCount() const { return listedCount_; }
    size_t rememberedCount() const { return peers_.size(); }
    // The announcers told apart now, the shared turn counted as one.
    size_t announcerCount() const { return announcers_.size(); }
    // The failures in a row of a device (0 for an unknown one).
    int failures(const std::string& name) const;
    // The failures in a row of the announcer of a device (0 for an unknown one).
    int announcerFailures(const std::string& name) const;

private:
    enum class Phase { Idle, InFlight, Connected };
    struct Peer {
        int64_t firstSeen = 0; // when it was first listed (while remembered)
        int64_t retryAt = 0; // no attempt before
        int64_t startedAt = 0;
        int64_t reachedAt = 0;
        bool reached = false; // in flight, its connection open, not yet greeted
        int failures = 0;
        int attempts = 0;
        bool listed = false;
        bool useful = false;   // heard at least once
        int64_t connectedAt = 0;
        bool ready = false;    // its wait was found over: in its announcer's ready set, not waiting_
        Phase phase = Phase::Idle;
        Announcer announcer = 0; // the key of its turn in announcers_
    };
    // Useful first, then fewest failures, then newest listed.
    using ReadyKey = std::tuple<bool, int, int64_t, std::string>;
    using TimeKey = std::pair<int64_t, std::string>;
    struct Turn {
        std::set<ReadyKey> ready; // its listed devices, idle, their wait over
        uint64_t lastServed = 0;  // when it last had a place (0: never)
        size_t remembered = 0;    // its devices in peers_
        size_t inFlight = 0;      // its devices in inFlight_
        size_t connected = 0;     // its devices connected
        int failures = 0;         // attempts of it failed since one of it last connected
        int64_t firstSeen = 0;    // when its first remembered device was listed
    };
    // Announcers with a ready device: one whose best connected before first,
    // then the one that failed least, then the one served longest ago, the
    // newest first among those never served.
    using RotationKey = std::tuple<bool, int, uint64_t, int64_t, Announcer>;
    static constexpr Announcer kSharedTurn = 0xFFFFFFFF; // a broadcast address never announces

    static int64_t retryDelay(int failures);
    static int64_t deadlineOf(const Peer& peer);
    static size_t shareOf(const Turn& turn);
    // Every index holds a device by keys taken from its state: it leaves them
    // before its state changes and is filed again after.
    void unfile(const std::string& name, const Peer& peer);
    void file(const std::string& name, const Peer& peer);
    void forgetOldest();
    // The turn a new device of `announcer` joins, made when missing.
    Announcer turnFor(Announcer announcer, int64_t now);
    void leaveTurn(Announcer turn);
    // Whether a turn holds its share of places (in flight and connected).
    static bool holdsItsShare(const Turn& turn);
    // The places an attempt may start in, with `inFlight` attempts under way.
    size_t freePlaces(size_t inFlight) const;
    // Changes of a turn's ready set and of the places it holds go through
    // here, keeping rotation_ in step.
    void changeReady(Announcer turn, const std::function<void(Turn&)>& change);
    // Devices whose wait is over join their announcer's ready set.
    void promote(int64_t now);
    // Whether the places of `holder`, holding `held` in flight, yield to a
    // host with no attempt whose turn comes with no place free: it failed
    // more than the claimer (whose best ready device connected before counts
    // as never failed), or as much and holds more than one.
    static bool yields(const Turn& holder, size_t held, const Turn& claimer, bool bestAnswered);
    // The attempts that end at once for such hosts, given the free places, in
    // the order due() hands out places (attempts in `timedOut` end anyway,
    // their places counted free); and the devices they make room for.
    struct Claimed {
        std::vector<TimeKey> ended;
        std::set<std::string> forDevices;
    };
    Claimed claimed(size_t free, const std::set<std::string>& timedOut) const;
    // The attempts that end to make room for untried devices, given the free
    // places, leaving aside what the claims already settled.
    std::vector<TimeKey> makingRoom(size_t free, const Claimed& claims) const;
    // The connection that gives way to the turn due() serves next, if that
    // turn needs a place, with when it is due to (a silent one's grace over).
    std::optional<TimeKey> givingWay() const;

    std::map<std::string, Peer> peers_;
    std::map<Announcer, Turn> announcers_;
    std::set<RotationKey> rotation_; // announcers with a ready device, short of their share
    uint64_t served_ = 0;            // places handed out so far
    std::set<TimeKey> waiting_;     // listed, idle, by retryAt
    std::set<TimeKey> inFlight_;    // by startedAt
    std::set<TimeKey> deadlines_;   // in flight, by deadlineOf()
    std::set<TimeKey> forgettable_; // idle, by firstSeen
    std::set<TimeKey> untried_;     // listed, idle, never attempted, by firstSeen
    std::set<TimeKey> silent_;      // connected, never heard, by connectedAt
    std::set<TimeKey> heard_;       // connected, heard, by connectedAt
    size_t silentInFlight_ = 0;     // attempts in flight to devices never heard
    size_t listedCount_ = 0;
    size_t connected_ = 0;
};
