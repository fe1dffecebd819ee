#pragma once
// A multicast DNS responder and querier (service publishing, browsing and
// resolution over DNS-SD) as a pure state machine: it is fed received packets
// and the current time, and hands packets to send to a Transport. It owns no
// sockets and no timers, so the whole protocol runs under a virtual clock in
// tests; MulticastDnsHost drives it from a run loop over real sockets.
//
// What it does: probes (three queries 250 ms apart) and announces (twice, one
// second apart) the host's A record and each service's SRV and TXT records,
// renames on conflict ("Name (2)", "host-2"), settles simultaneous probes by
// comparing records, answers queries (with known-answer suppression and the
// usual additional records, legacy unicast queries answered by unicast), sends
// goodbyes when a service is withdrawn, caches what it hears (cache-flush
// rule, goodbyes, expiry by TTL, refresh queries at 80-95% of the TTL for
// records someone is browsing), and browses and resolves with backing-off
// continuous queries.
//
// What other hosts send is held in bounded memory: the cache keeps at most
// kMaxCacheEntries records, each at most kMaxCachedTtl seconds. A full cache
// makes room from the host holding the most records, forgetting the oldest
// of its records nothing asked for; a record displaces only records asked
// for no more than itself, and a host never pushes out the records of one
// holding no more than itself (RecordCache). What a resolve waits for
// outranks what a browse lists: a host announcing thousands of services
// never pushes out the records of the one being resolved, nor those of any
// other host.
//
// Callbacks run from inside handlePacket/handleTimers/browse, after the
// engine's state is consistent; they may call back into the engine.

#include "platform/net/DnsMessage.h"
#include "platform/net/MulticastDnsCache.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <random>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::mdns {

using Ipv4 = std::array<uint8_t, 4>;

constexpr uint16_t kPort = 5353;
constexpr Ipv4 kGroup = {224, 0, 0, 251};

struct InterfaceAddress {
    int index = 0;
    std::string name;
    Ipv4 address{};
};

struct Endpoint {
    Ipv4 address{};
    uint16_t port = 0;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Sends to the multicast group on one interface, or to `unicast` when given.
    virtual void send(const dns::Bytes& packet, int interfaceIndex, const std::optional<Endpoint>& unicast) = 0;
};

struct BrowseEvent {
    bool added = false;
    std::string instanceName;
    bool moreComing = false;
    // On a found service: the source address of the answer that brought its
    // PTR record, so that a host announcing thousands of services can be told
    // apart from the others. Zero on a removal.
    Ipv4 announcer{};
};

struct ResolveResult {
    std::string hostName; // dotted, with the final dot
    uint16_t port = 0;
    Ipv4 address{};
    std::vector<std::string> txt;
};

struct RegistrationCallbacks {
    // The service is announced under this name (which may differ from the one asked for).
    std::function<void(const std::string& registeredName)> published;
    std::function<void(const std::string& reason)> failed;
};

class Responder {
public:
    using Id = uint64_t;

    // The TTLs other responders use: host-bound records 120 s, the rest 75 minutes.
    static constexpr uint32_t kHostTtl = 120;
    static constexpr uint32_t kOtherTtl = 4500;
    // A record heard with a longer TTL is kept this long (one day).
    static constexpr uint32_t kMaxCachedTtl = 86400;
    static constexpr size_t kMaxCacheEntries = 4096;

    Responder(Transport& transport, std::vector<InterfaceAddress> interfaces, std::string hostLabel);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // Registers a service (`type` like "_x._tcp.", `domain` like "local."); probing starts at once.
    Id registerService(const std::string& name, const std::string& type, const std::string& domain, uint16_t port,
                       std::vector<std::string> txt, RegistrationCallbacks callbacks, int64_t now);
    // Withdraws it, sending goodbyes when it had been announced.
    void unregisterService(Id id);

    Id browse(const std::string& type, const std::string& domain, std::function<void(const BrowseEvent&)> callback,
              int64_t now);
    void stopBrowse(Id id);

    // Calls back once, when the SRV record and its host's address are known; runs until stopped.
    Id resolve(const std::string& name, const std::string& type, const std::string& domain,
               std::function<void(const ResolveResult&)> callback, int64_t now);
    void stopResolve(Id id);

    void handlePacket(const uint8_t* data, size_t size, int interfaceIndex, const Endpoint& source, int64_t now);
    void handleTimers(int64_t now);
    // When handleTimers wants to run next; nullopt when nothing is scheduled.
    std::optional<int64_t> nextDeadline() const;

    // An address learnt for a host name ("box.local."), from the cache or this host itself.
    std::optional<Ipv4> addressForHost(const std::string& hostName) const;
    std::string hostName() const { return hostName_.toString(); }
    size_t cachedRecordCount() const;
    // How many times a cached record's rank was looked at again because a
    // browse or resolve started or stopped, or an SRV came or went: it grows
    // with the records those concern, never with the rest of the cache.
    uint64_t cacheRankings() const { return cache_.rankings(); }
    // Sends goodbyes for everything announced; the responder stays usable.
    void withdrawAll();

private:
    enum class Phase { Probing, Announcing, Established };
    struct Registration;
    struct Browse;
    struct Resolve;
    // How much a cached record is asked for: the lowest ranks are forgotten first.
    enum Rank : int { kNotAsked = 0, kListed = 1, kAwaited = 2 };
    // The names whose records a browse or resolve in progress asks for, as
    // name keys (RecordCache::nameKey), each with how many ask: the browsed
    // types' PTRs (listed), the resolved instances' SRV and TXT, and the
    // addresses of the hosts their cached SRVs name (awaited).
    struct Interest {
        std::map<std::string, size_t> browsed, resolved, hosts;
        Rank rank(const dns::ResourceRecord& rr) const;
    };

    std::vector<dns::ResourceRecord> hostRecords(const InterfaceAddress& itf, uint32_t ttlScale) const;
    std::vector<dns::ResourceRecord> serviceRecords(const Registration& r, bool withEnumeration) const;
    bool hostEstablished() const { return hostPhase_ != Phase::Probing; }

    void sendToAll(const std::function<dns::Message(const InterfaceAddress&)>& build);
    void sendProbe(int64_t now);
    void advanceProbing(int64_t now);
    void announce(Registration& r, int64_t now);
    void announceHost();
    void sendGoodbye(const Registration& r);
    void restartHostProbing(int64_t now, bool rename);
    void restartProbing(Registration& r, int64_t now, bool rename);

    void answerQuery(const dns::Message& query, int interfaceIndex, const Endpoint& source, int64_t now);
    void sendDelayedAnswers(int64_t now);
    void checkProbeTiebreak(const dns::Message& query, int64_t now);
    void checkConflicts(const dns::Message& response, int64_t now);
    void cacheRecords(const dns::Message& response, const Ipv4& announcer, int64_t now);
    void addToCache(const dns::ResourceRecord& rr, const Ipv4& announcer, int64_t now);
    // Frees one place in the full cache for a record of this rank heard from
    // `announcer`; false when it must stay out.
    bool makeRoomFor(Rank incoming, const Ipv4& announcer);
    // One more or one less asker of a name: on the first and the last, the
    // cached records of that name and type are ranked anew (and nothing else).
    void addInterest(std::map<std::string, size_t>& names, const dns::Name& name, std::initializer_list<uint16_t> types);
    void dropInterest(std::map<std::string, size_t>& names, const dns::Name& name, std::initializer_list<uint16_t> types);
    void rerank(const dns::Name& name, uint16_t type);
    // The hosts the cached SRVs of a resolved instance name.
    void addResolvedInstance(const dns::Name& instance);
    void dropResolvedInstance(const dns::Name& instance);
    // What follows from a record coming into the cache or leaving it: browse
    // events, and the addresses a resolved SRV asks for.
    void recordAdded(const dns::ResourceRecord& rr, const Ipv4& announcer);
    void recordGone(const dns::ResourceRecord& rr);
    void expireCache(int64_t now);
    void refreshCache(int64_t now);
    void runQueries(int64_t now);
    void sendQuery(std::vector<dns::Question> questions, int64_t now);
    void browseEventsForPtr(const dns::ResourceRecord& ptr, bool added, const Ipv4& announcer);
    void checkResolves();
    void flushNotifications();

    Transport& transport_;
    std::vector<InterfaceAddress> interfaces_;
    std::string baseHostLabel_;
    int hostRenames_ = 0;
    dns::Name hostName_;
    Phase hostPhase_ = Phase::Probing;
    int hostProbesSent_ = 0;
    int hostAnnouncements_ = 0;
    int64_t hostNextAction_ = 0;
    bool hostProbingStarted_ = false;

    Id nextId_ = 1;
    std::map<Id, std::unique_ptr<Registration>> registrations_;
    std::map<Id, std::unique_ptr<Browse>> browses_;
    std::map<Id, std::unique_ptr<Resolve>> resolves_;
    RecordCache cache_;
    Interest interest_; // kept current; the cache's records are ranked by it
    // Browse events gathered while handling one packet or timer, delivered together.
    std::map<Id, std::vector<BrowseEvent>> pendingBrowseEvents_;
    std::deque<std::function<void()>> notifications_;
    bool notifying_ = false;
    // Multicast answers holding shared records wait a random 20-120 ms, so
    // that the many responders holding such records do not all answer at once.
    struct DelayedAnswer {
        int64_t due;
        int interfaceIndex;
        dns::Bytes packet;
    };
    std::vector<DelayedAnswer> delayedAnswers_;
    std::mt19937_64 random_;
};

} // namespace platform::mdns
