#include "platform/net/MulticastDnsResponder.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace platform::mdns;
using platform::dns::Bytes;

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSecond = 1000 * kMs;
const std::string kType = "_marlivenwt._tcp.";
const std::string kDomain = "local.";

// One multicast link in memory: every packet reaches every node, the sender
// included, as multicast loopback does. Time is virtual.
class Link {
public:
    struct Sent {
        int from;
        Bytes bytes;
        std::optional<Endpoint> unicast;
    };

    class Node : public Transport {
    public:
        Node(Link& link, int id, Ipv4 address, std::string host)
            : link_(link), id_(id), address_(address), responder(*this, {{1, "lo", address}}, std::move(host)) {}
        void send(const Bytes& packet, int, const std::optional<Endpoint>& unicast) override {
            link_.queue_.push_back({id_, packet, unicast});
            link_.log.push_back({id_, packet, unicast});
        }
        Link& link_;
        int id_;
        Ipv4 address_;
        bool attached = true;
        Responder responder;
    };

    Node& add(Ipv4 address, std::string host = "box") {
        nodes_.push_back(std::make_unique<Node>(*this, int(nodes_.size()), address, std::move(host)));
        return *nodes_.back();
    }

    // Delivers queued packets, then moves time to the next deadline, until `until`.
    void runUntil(int64_t until) {
        while (true) {
            deliver();
            std::optional<int64_t> next;
            for (auto& n : nodes_) {
                auto d = n->attached ? n->responder.nextDeadline() : std::nullopt;
                if (d && (!next || *d < *next)) next = d;
            }
            if (!next || *next > until) break;
            now = std::max(now, *next);
            for (auto& n : nodes_) {
                if (n->attached) n->responder.handleTimers(now);
            }
        }
        now = std::max(now, until);
        deliver();
    }
    void runFor(int64_t duration) { runUntil(now + duration); }

    void deliver() {
        while (!queue_.empty()) {
            Sent s = std::move(queue_.front());
            queue_.pop_front();
            const Node& sender = *nodes_[size_t(s.from)];
            if (!sender.attached) continue;
            for (auto& n : nodes_) {
                if (!n->attached) continue;
                if (s.unicast && n->address_ != s.unicast->address) continue;
                n->responder.handlePacket(s.bytes.data(), s.bytes.size(), 1, Endpoint{sender.address_, kPort}, now);
            }
        }
    }

    int64_t now = 5 * kSecond;
    std::vector<Sent> log;

private:
    std::vector<std::unique_ptr<Node>> nodes_;
    std::deque<Sent> queue_;
};

struct Recorder {
    std::vector<std::string> published;
    std::vector<std::string> failed;
    std::vector<BrowseEvent> events;
    RegistrationCallbacks callbacks() {
        return {[this](const std::string& n) { published.push_back(n); }, [this](const std::string& r) { failed.push_back(r); }};
    }
    std::function<void(const BrowseEvent&)> browse() {
        return [this](const BrowseEvent& e) { events.push_back(e); };
    }
};

std::string describe(const std::vector<BrowseEvent>& events) {
    std::string out;
    for (const auto& e : events) out += std::string(e.added ? "+" : "-") + e.instanceName + (e.moreComing ? "…" : "") + " ";
    return out;
}

} // namespace

TEST(MulticastDnsResponder, PublishesBrowsesResolvesAndSaysGoodbye) {
    Link link;
    auto& a = link.add({127, 0, 0, 1}, "alpha");
    auto& b = link.add({127, 0, 0, 2}, "beta");
    Recorder ra, rb;
    const auto id = a.responder.registerService("Kid", kType, kDomain, 4242, {}, ra.callbacks(), link.now);
    b.responder.browse(kType, kDomain, rb.browse(), link.now);
    link.runFor(700 * kMs);
    EXPECT_TRUE(ra.published.empty()) << "published before three probes";
    link.runFor(2 * kSecond);
    EXPECT_EQ(ra.published, std::vector<std::string>{"Kid"});
    EXPECT_EQ(describe(rb.events), "+Kid ");

    std::optional<ResolveResult> resolved;
    b.responder.resolve("Kid", kType, kDomain, [&](const ResolveResult& r) { resolved = r; }, link.now);
    link.runFor(10 * kMs);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->hostName, "alpha.local.");
    EXPECT_EQ(resolved->port, 4242);
    EXPECT_EQ(resolved->address, (Ipv4{127, 0, 0, 1}));
    EXPECT_EQ(b.responder.addressForHost("ALPHA.local."), (Ipv4{127, 0, 0, 1}));

    a.responder.unregisterService(id);
    link.runFor(500 * kMs);
    EXPECT_EQ(describe(rb.events), "+Kid ") << "a goodbye takes effect after one second";
    link.runFor(600 * kMs);
    EXPECT_EQ(describe(rb.events), "+Kid -Kid ");
}

TEST(MulticastDnsResponder, BrowserStartedLaterGetsOneBatchAndSeesItsOwnService) {
    Link link;
    auto& a = link.add({127, 0, 0, 1}, "alpha");
    auto& b = link.add({127, 0, 0, 2}, "beta");
    Recorder ra, rb, own;
    for (const char* name : {"one", "two", "three"}) a.responder.registerService(name, kType, kDomain, 1000, {}, ra.callbacks(), link.now);
    b.responder.registerService("mine", kType, kDomain, 2000, {}, rb.callbacks(), link.now);
    link.runFor(3 * kSecond);
    ASSERT_EQ(ra.published.size(), 3u);

    b.responder.browse(kType, kDomain, own.browse(), link.now);
    link.runFor(100 * kMs);
    ASSERT_EQ(own.events.size(), 4u) << describe(own.events);
    for (size_t i = 0; i < own.events.size(); ++i) EXPECT_EQ(own.events[i].moreComing, i + 1 < own.events.size()) << describe(own.events);
    // Repeated answers and refreshes never report a service twice.
    link.runFor(4000 * kSecond);
    EXPECT_EQ(own.events.size(), 4u) << describe(own.events);
}

// A found service carries the address its announcement came from, whether
// the browse was running then or started later on what the cache holds: a
// host announcing many services can be told apart from the others. A
// removal carries none.
TEST(MulticastDnsResponder, AFoundServiceCarriesTheAddressThatAnnouncedIt) {
    Link link;
    auto& a = link.add({127, 0, 0, 1}, "alpha");
    auto& b = link.add({127, 0, 0, 2}, "beta");
    auto& c = link.add({127, 0, 0, 3}, "gamma");
    Recorder ra, rb, rc, late;
    b.responder.browse(kType, kDomain, rb.browse(), link.now);
    const auto kid = a.responder.registerService("Kid", kType, kDomain, 1000, {}, ra.callbacks(), link.now);
    c.responder.registerService("Other", kType, kDomain, 2000, {}, rc.callbacks(), link.now);
    link.runFor(3 * kSecond);
    b.responder.browse(kType, kDomain, late.browse(), link.now);
    for (const auto* events : {&rb.events, &late.events}) {
        ASSERT_EQ(events->size(), 2u) << describe(*events);
        for (const auto& e : *events) {
            SCOPED_TRACE(e.instanceName);
            EXPECT_EQ(e.announcer, e.instanceName == "Kid" ? (Ipv4{127, 0, 0, 1}) : (Ipv4{127, 0, 0, 3}));
        }
    }
    a.responder.unregisterService(kid);
    link.runFor(2 * kSecond);
    ASSERT_EQ(describe(rb.events), "+Kid +Other -Kid ");
    EXPECT_EQ(rb.events.back().announcer, Ipv4{});
}

TEST(MulticastDnsResponder, RenamesOnConflictWithAnEstablishedService) {
    Link link;
    auto& a = link.add({127, 0, 0, 1}, "alpha");
    auto& b = link.add({127, 0, 0, 2}, "beta");
    Recorder ra, rb;
    a.responder.registerService("Same", kType, kDomain, 1000, {}, ra.callbacks(), link.now);
    link.runFor(3 * kSecond);
    b.responder.registerService("Same", kType, kDomain, 2000, {}, rb.callbacks(), link.now);
    link.runFor(3 * kSecond);
    EXPECT_EQ(ra.published, std::vector<std::string>{"Same"});
    EXPECT_EQ(rb.published, std::vector<std::string>{"Same (2)"});
}

TEST(MulticastDnsResponder, SimultaneousProbesAreSettledByComparingRecords) {
    Link link;
    auto& a = link.add({127, 0, 0, 1}, "alpha");
    auto& b = link.add({127, 0, 0, 2}, "beta");
    Recorder ra, rb;
    a.responder.registerService("Same", kType, kDomain, 1000, {}, ra.callbacks(), link.now);
    b.responder.registerService("Same", kType, kDomain, 2000, {}, rb.callbacks(), link.now);
    link.runFor(6 * kSecond);
    ASSERT_EQ(ra.published.size(), 1u);
    ASSERT_EQ(rb.published.size(), 1u);
    // The larger SRV data (port 2000) wins the name.
    EXPECT_EQ(rb.published[0], "Same");
    EXPECT_EQ(ra.published[0], "Same (2)");
}

TEST(MulticastDnsResponder, HostsWithTheSameNameRenameTheLaterOne) {
    Link link;
    auto& a = link.add({127, 0, 0, 1}, "box");
    Recorder ra, rb;
    a.responder.registerService("a", kType, kDomain, 1000, {}, ra.callbacks(), link.now);
    link.runFor(3 * kSecond);
    auto& b = link.add({127, 0, 0, 2}, "box");
    b.responder.registerService("b", kType, kDomain, 2000, {}, rb.callbacks(), link.now);
    link.runFor(5 * kSecond);
    EXPECT_EQ(a.responder.hostName(), "box.local.");
    EXPECT_EQ(b.responder.hostName(), "box-2.local.");
    EXPECT_EQ(rb.published, std::vector<std::string>{"b"});
}

TEST(MulticastDnsResponder, ServiceOfAVanishedHostExpiresWithItsTtl) {
    Link link;
    auto& a = link.add({127, 0, 0, 1}, "alpha");
    auto& b = link.add({127, 0, 0, 2}, "beta");
    Recorder ra, rb;
    a.responder.registerService("Gone", kType, kDomain, 1000, {}, ra.callbacks(), link.now);
    b.responder.browse(kType, kDomain, rb.browse(), link.now);
    link.runFor(3 * kSecond);
    ASSERT_EQ(describe(rb.events), "+Gone ");
    a.attached = false; // no goodbye: the host simply disappears
    const size_t sentBefore = link.log.size();
    link.runFor(Responder::kOtherTtl * kSecond * 79 / 100);
    EXPECT_EQ(describe(rb.events), "+Gone ");
    link.runFor(Responder::kOtherTtl * kSecond * 22 / 100);
    EXPECT_EQ(describe(rb.events), "+Gone -Gone ");
    EXPECT_GT(link.log.size(), sentBefore) << "refresh queries were sent before expiry";
}

TEST(MulticastDnsResponder, KnownAnswersSuppressRepeatedReplies) {
    Link link;
    auto& a = link.add({127, 0, 0, 1}, "alpha");
    auto& b = link.add({127, 0, 0, 2}, "beta");
    Recorder ra, rb;
    a.responder.registerService("Quiet", kType, kDomain, 1000, {}, ra.callbacks(), link.now);
    link.runFor(3 * kSecond);
    b.responder.browse(kType, kDomain, rb.browse(), link.now);
    link.runFor(100 * kMs);
    ASSERT_EQ(rb.events.size(), 1u);
    // B's later queries carry the PTR it knows; A stays silent.
    const size_t before = link.log.size();
    link.runFor(20 * kSecond);
    size_t answersFromA = 0;
    for (size_t i = before; i < link.log.size(); ++i) {
        if (link.log[i].from != 0) continue;
        auto m = platform::dns::decode(link.log[i].bytes);
        if (m.message && m.message->isResponse()) ++answersFromA;
    }
    EXPECT_EQ(answersFromA, 0u);
}

TEST(MulticastDnsResponder, AnswersLegacyUnicastQueriesDirectly) {
    Link link;
    auto& a = link.add({127, 0, 0, 1}, "alpha");
    Recorder ra;
    a.responder.registerService("Plain", kType, kDomain, 1000, {}, ra.callbacks(), link.now);
    link.runFor(3 * kSecond);
    platform::dns::Message query;
    query.id = 0x1234;
    query.questions.push_back({*platform::dns::Name::parse(kType + kDomain), platform::dns::kTypePTR, 1, false});
    const Bytes bytes = platform::dns::encode(query);
    const size_t before = link.log.size();
    a.responder.handlePacket(bytes.data(), bytes.size(), 1, Endpoint{{127, 0, 0, 9}, 40000}, link.now);
    ASSERT_EQ(link.log.size(), before + 1);
    const auto& sent = link.log.back();
    ASSERT_TRUE(sent.unicast);
    EXPECT_EQ(sent.unicast->port, 40000);
    auto reply = platform::dns::decode(sent.bytes);
    ASSERT_TRUE(reply.message);
    EXPECT_EQ(reply.message->id, 0x1234);
    ASSERT_EQ(reply.message->questions.size(), 1u);
    ASSERT_FALSE(reply.message->answers.empty());
    for (const auto& rr : reply.message->answers) EXPECT_LE(rr.ttl, 10u);
}

TEST(MulticastDnsResponder, FailsWithoutInterfacesAndIgnoresGarbage) {
    struct NullTransport : Transport {
        void send(const Bytes&, int, const std::optional<Endpoint>&) override {}
    } transport;
    Responder lonely(transport, {}, "solo");
    Recorder r;
    lonely.registerService("x", kType, kDomain, 1, {}, r.callbacks(), 0);
    EXPECT_EQ(r.failed.size(), 1u);

    Link link;
    auto& a = link.add({127, 0, 0, 1}, "alpha");
    Recorder ra;
    a.responder.registerService("Robust", kType, kDomain, 1000, {}, ra.callbacks(), link.now);
    link.runFor(3 * kSecond);
    // Every truncation and random corruption of a real answer is survived.
    std::mt19937 random(7);
    const auto sentSoFar = link.log;
    for (const auto& sent : sentSoFar) {
        for (size_t cut = 0; cut < sent.bytes.size(); cut += 3) {
            a.responder.handlePacket(sent.bytes.data(), cut, 1, Endpoint{{127, 0, 0, 5}, kPort}, link.now);
        }
        for (int round = 0; round < 50; ++round) {
            Bytes corrupt = sent.bytes;
            corrupt[random() % corrupt.size()] = uint8_t(random());
            a.responder.handlePacket(corrupt.data(), corrupt.size(), 1, Endpoint{{127, 0, 0, 5}, kPort}, link.now);
        }
    }
    EXPECT_EQ(ra.published.size(), 1u);
}

TEST(MulticastDnsResponder, SharedRecordAnswersWaitARandom20To120Milliseconds) {
    Link link;
    auto& a = link.add({127, 0, 0, 1}, "alpha");
    Recorder ra;
    a.responder.registerService("Shared", kType, kDomain, 1000, {}, ra.callbacks(), link.now);
    link.runFor(3 * kSecond);
    ASSERT_EQ(ra.published.size(), 1u);
    const auto delayOfAnswerTo = [&](uint16_t type, const std::string& name) -> int64_t {
        platform::dns::Message query;
        query.questions.push_back({*platform::dns::Name::parse(name), type, 1, false});
        const Bytes bytes = platform::dns::encode(query);
        const size_t before = link.log.size();
        const int64_t asked = link.now;
        a.responder.handlePacket(bytes.data(), bytes.size(), 1, Endpoint{{127, 0, 0, 2}, kPort}, link.now);
        for (int ms = 0; ms <= 200 && link.log.size() == before; ++ms) {
            if (ms > 0) link.runFor(kMs);
        }
        EXPECT_EQ(link.log.size(), before + 1) << name;
        link.runFor(kSecond); // nothing else pending
        return link.log.size() > before ? link.now - asked - kSecond : -1;
    };
    std::set<int64_t> delays;
    for (int round = 0; round < 30; ++round) {
        const int64_t delay = delayOfAnswerTo(platform::dns::kTypePTR, kType + kDomain);
        EXPECT_GE(delay, 20 * kMs);
        EXPECT_LE(delay, 120 * kMs);
        delays.insert(delay / kMs);
    }
    EXPECT_GE(delays.size(), 5u) << "random, not one fixed delay";
    // Unique records (the service's own SRV) are answered at once.
    EXPECT_EQ(delayOfAnswerTo(platform::dns::kTypeSRV, "Shared." + kType + kDomain), 0);
}

TEST(MulticastDnsResponder, ResponsesFromAnotherPortAreIgnored) {
    Link link;
    auto& b = link.add({127, 0, 0, 2}, "beta");
    Recorder rb;
    b.responder.browse(kType, kDomain, rb.browse(), link.now);
    link.runFor(kSecond);
    platform::dns::Message spoof;
    spoof.flags = platform::dns::Message::kFlagResponse | platform::dns::Message::kFlagAuthoritative;
    spoof.answers.push_back({*platform::dns::Name::parse(kType + kDomain), platform::dns::kTypePTR, 1, false, 4500,
                             platform::dns::PtrData{*platform::dns::Name::parse("Spoof." + kType + kDomain)}});
    const Bytes bytes = platform::dns::encode(spoof);
    b.responder.handlePacket(bytes.data(), bytes.size(), 1, Endpoint{{127, 0, 0, 9}, 40000}, link.now);
    link.runFor(kSecond);
    EXPECT_TRUE(rb.events.empty()) << describe(rb.events);
    b.responder.handlePacket(bytes.data(), bytes.size(), 1, Endpoint{{127, 0, 0, 9}, kPort}, link.now);
    link.runFor(kSecond);
    EXPECT_EQ(describe(rb.events), "+Spoof ") << "the same answer from the mDNS port counts";
}

namespace {

namespace dns = platform::dns;

// A responder alone, fed responses as another host on the link would send them.
struct Listener : Transport {
    void send(const Bytes&, int, const std::optional<Endpoint>&) override {}
    Responder responder{*this, {{1, "lo", {127, 0, 0, 1}}}, "self"};
    int64_t now = 5 * kSecond;

    // Records go out in packets of a few hundred, as a flooding host would send them.
    void hear(const std::vector<dns::ResourceRecord>& records, Ipv4 from = {127, 0, 0, 2}) {
        for (size_t first = 0; first < records.size(); first += 200) {
            dns::Message m;
            m.flags = dns::Message::kFlagResponse | dns::Message::kFlagAuthoritative;
            m.answers.assign(records.begin() + std::ptrdiff_t(first),
                             records.begin() + std::ptrdiff_t(std::min(records.size(), first + 200)));
            const Bytes bytes = dns::encode(m);
            responder.handlePacket(bytes.data(), bytes.size(), 1, Endpoint{from, kPort}, now);
        }
    }
};

dns::Name name(const std::string& text) { return *dns::Name::parse(text); }

dns::ResourceRecord address(const std::string& host, uint32_t ttl = 4500) {
    return {name(host), dns::kTypeA, dns::kClassIN, false, ttl, dns::AData{{10, 0, 0, 9}}};
}
dns::ResourceRecord pointer(const std::string& instance) {
    return {name(kType + kDomain), dns::kTypePTR, dns::kClassIN, false, 4500,
            dns::PtrData{name(instance + "." + kType + kDomain)}};
}
std::vector<dns::ResourceRecord> junk(size_t count) {
    std::vector<dns::ResourceRecord> records;
    for (size_t i = 0; i < count; ++i) records.push_back(address("junk" + std::to_string(i) + ".local."));
    return records;
}

} // namespace

// A TTL is 31 bits: one with its top bit set reads as zero (a goodbye for a
// record never cached: nothing is kept). The rest is kept at most a day.
TEST(MulticastDnsResponder, TtlsWithTheTopBitReadAsZeroAndLongOnesAreCapped) {
    const uint32_t cap = Responder::kMaxCachedTtl;
    const struct {
        uint32_t ttl;
        int64_t keptSeconds;
    } rows[] = {
        {120, 120},
        {cap - 1, cap - 1},
        {cap, cap},
        {cap + 1, cap},
        {115'292'151, cap}, // overflowed the refresh time in nanoseconds
        {0x7FFF'FFFE, cap},
        {0x7FFF'FFFF, cap},
        {0x8000'0000, 0},
        {0xFFFF'FFFF, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ttl);
        Listener listener;
        const int64_t heard = listener.now;
        listener.hear({address("friend.local.", row.ttl)});
        auto& responder = listener.responder;
        if (row.keptSeconds == 0) {
            EXPECT_FALSE(responder.addressForHost("friend.local."));
            EXPECT_EQ(responder.cachedRecordCount(), 0u);
            continue;
        }
        const auto next = responder.nextDeadline();
        ASSERT_TRUE(next);
        EXPECT_GT(*next, heard);
        EXPECT_LE(*next, heard + row.keptSeconds * kSecond);
        const int64_t expiry = heard + row.keptSeconds * kSecond;
        responder.handleTimers(expiry - 1);
        EXPECT_TRUE(responder.addressForHost("friend.local.")) << "still there just before its TTL";
        responder.handleTimers(expiry);
        EXPECT_FALSE(responder.addressForHost("friend.local.")) << "gone at its (capped) TTL";
    }
}

// A host flooding the link with records nobody asked for never keeps out the
// records a browse or resolve in progress waits for.
TEST(MulticastDnsResponder, AFullCacheGivesUpJunkForWhatABrowseOrResolveAskedFor) {
    const size_t bound = Responder::kMaxCacheEntries;
    for (const size_t flood : {bound - 1, bound, bound + 1}) {
        SCOPED_TRACE(flood);
        Listener listener;
        auto& responder = listener.responder;
        Recorder recorder;
        responder.browse(kType, kDomain, recorder.browse(), listener.now);
        std::optional<ResolveResult> resolved;
        responder.resolve("Friend", kType, kDomain, [&](const ResolveResult& r) { resolved = r; }, listener.now);

        listener.hear(junk(flood));
        EXPECT_EQ(responder.cachedRecordCount(), std::min(flood, bound));
        EXPECT_EQ(bool(responder.addressForHost("junk0.local.")), flood <= bound) << "the oldest junk goes first";

        listener.hear({pointer("Friend")});
        EXPECT_EQ(describe(recorder.events), "+Friend ");
        listener.hear({{name("Friend." + kType + kDomain), dns::kTypeSRV, dns::kClassIN, true, 120,
                        dns::SrvData{0, 0, 4242, name("friend.local.")}},
                       address("friend.local.", 120)});
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->port, 4242);
        EXPECT_EQ(responder.cachedRecordCount(), std::min(flood + 3, bound));
    }
}

// When what was asked for fills the cache itself, junk stays out and a newer
// asked-for record displaces the oldest one (the browse hears it leave). The
// rows share one responder, the browsed records growing from row to row.
TEST(MulticastDnsResponder, ACacheFullOfAskedForRecordsRefusesJunk) {
    const size_t bound = Responder::kMaxCacheEntries;
    Listener listener;
    auto& responder = listener.responder;
    size_t added = 0;
    std::vector<std::string> removed;
    responder.browse(kType, kDomain, [&](const BrowseEvent& e) {
        if (e.added)
            ++added;
        else
            removed.push_back(e.instanceName);
    }, listener.now);
    size_t kids = 0;
    for (const size_t row : {bound - 1, bound, bound + 1}) {
        SCOPED_TRACE(row);
        std::vector<dns::ResourceRecord> pointers;
        for (; kids < row; ++kids) pointers.push_back(pointer("Kid" + std::to_string(kids)));
        listener.hear(pointers);
        EXPECT_EQ(added, row);
        EXPECT_EQ(removed, row > bound ? std::vector<std::string>{"Kid0"} : std::vector<std::string>{});

        listener.hear({address("junk.local.")});
        EXPECT_EQ(bool(responder.addressForHost("junk.local.")), row < bound);
        EXPECT_EQ(responder.cachedRecordCount(), bound);
        // The junk's goodbye clears the way for the next row.
        listener.hear({address("junk.local.", 0)});
        listener.now += kSecond;
        responder.handleTimers(listener.now);
        EXPECT_FALSE(responder.addressForHost("junk.local."));
    }
}

namespace {

dns::ResourceRecord addressOf(const std::string& host, uint8_t last, bool cacheFlush) {
    return {name(host), dns::kTypeA, dns::kClassIN, cacheFlush, 120, dns::AData{{10, 0, 0, last}}};
}

} // namespace

// A record with the cache-flush bit replaces the records of its name and type
// heard more than a second before it (one second later); those of the last
// second belong to the same announcement and stay, as do other names and types.
TEST(MulticastDnsResponder, ACacheFlushRecordReplacesOnlyOlderRecordsOfItsNameAndType) {
    const struct {
        int64_t gap;
        bool flushed;
    } rows[] = {{kSecond - 1, false}, {kSecond, false}, {kSecond + 1, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.gap);
        Listener listener;
        auto& responder = listener.responder;
        const dns::ResourceRecord text{name("friend.local."), dns::kTypeTXT, dns::kClassIN, false, 120,
                                       dns::TxtData{{"a=1"}}};
        listener.hear({addressOf("friend.local.", 1, false), addressOf("other.local.", 3, false), text});
        listener.now += row.gap;
        listener.hear({addressOf("FRIEND.local.", 2, true)});
        listener.hear({addressOf("friend.local.", 2, true)}); // heard again: it does not flush itself
        EXPECT_EQ(responder.cachedRecordCount(), 4u);
        listener.now += kSecond - 1;
        responder.handleTimers(listener.now);
        EXPECT_EQ(responder.cachedRecordCount(), 4u) << "the flush takes a second";
        listener.now += 1;
        responder.handleTimers(listener.now);
        EXPECT_EQ(responder.cachedRecordCount(), row.flushed ? 3u : 4u);
        const auto friendAddress = responder.addressForHost("friend.local.");
        ASSERT_TRUE(friendAddress);
        EXPECT_EQ((*friendAddress)[3], row.flushed ? 2 : 1) << "the first address heard answers while it is kept";
        EXPECT_TRUE(responder.addressForHost("other.local."));
    }
}

// A record heard again (its name in any case) is the same record: the cache
// keeps one copy, and it counts as heard last when the full cache makes room.
TEST(MulticastDnsResponder, ARecordHeardAgainIsKeptOnceAndForgottenLast) {
    const size_t bound = Responder::kMaxCacheEntries;
    for (const size_t flood : {bound - 1, bound, bound + 1}) {
        SCOPED_TRACE(flood);
        Listener listener;
        auto& responder = listener.responder;
        listener.hear(junk(flood));
        listener.now += kSecond;
        listener.hear({address("JUNK0.Local.")});
        EXPECT_EQ(responder.cachedRecordCount(), std::min(flood, bound));
        EXPECT_EQ(bool(responder.addressForHost("junk1.local.")), flood <= bound);
        listener.hear({address("new.local.")});
        EXPECT_EQ(responder.cachedRecordCount(), std::min(flood + 1, bound));
        EXPECT_TRUE(responder.addressForHost("new.local."));
        EXPECT_TRUE(responder.addressForHost("junk0.local.")) << "heard again, it is among the youngest";
        EXPECT_EQ(bool(responder.addressForHost("junk1.local.")), flood < bound) << "the oldest goes first";
        EXPECT_EQ(bool(responder.addressForHost("junk2.local.")), flood <= bound);
    }
}

// Whether a cached record was asked for follows the browses in progress: a
// browse started on a full cache keeps the records it asks for against junk,
// and once it stops they are junk themselves.
TEST(MulticastDnsResponder, ABrowseStartedOnAFullCacheKeepsWhatItAsksFor) {
    const size_t bound = Responder::kMaxCacheEntries;
    Listener listener;
    auto& responder = listener.responder;
    std::vector<dns::ResourceRecord> pointers;
    for (size_t i = 0; i < bound; ++i) pointers.push_back(pointer("Kid" + std::to_string(i)));
    listener.hear(pointers);
    ASSERT_EQ(responder.cachedRecordCount(), bound);
    Recorder recorder;
    const auto browse = responder.browse(kType, kDomain, recorder.browse(), listener.now);
    EXPECT_EQ(recorder.events.size(), bound);
    listener.hear({address("junk.local.")});
    EXPECT_FALSE(responder.addressForHost("junk.local.")) << "every cached record is asked for";
    responder.stopBrowse(browse);
    listener.hear({address("junk.local.")});
    EXPECT_TRUE(responder.addressForHost("junk.local."));
    EXPECT_EQ(responder.cachedRecordCount(), bound);
    Recorder later;
    responder.browse(kType, kDomain, later.browse(), listener.now);
    EXPECT_EQ(later.events.size(), bound - 1) << "the oldest pointer made room";
    EXPECT_EQ(later.events.front().instanceName, "Kid1");
}

// The address of the host a resolved SRV names is asked for from the moment
// the SRV is cached (even when the address came first) until the SRV leaves.
TEST(MulticastDnsResponder, AnAddressIsAskedForWhileAResolvedSrvNamesItsHost) {
    const size_t bound = Responder::kMaxCacheEntries;
    Listener listener;
    auto& responder = listener.responder;
    responder.resolve("Friend", kType, kDomain, [](const ResolveResult&) {}, listener.now);
    const dns::ResourceRecord srv{name("Friend." + kType + kDomain), dns::kTypeSRV, dns::kClassIN, false, 120,
                                  dns::SrvData{0, 0, 4242, name("friend.local.")}};
    listener.hear({address("Friend.Local.", 120)});
    listener.hear(junk(bound - 2));
    listener.hear({srv});
    ASSERT_EQ(responder.cachedRecordCount(), bound);
    listener.hear(junk(2 * bound)); // the junk displaces itself, twice over
    EXPECT_TRUE(responder.addressForHost("friend.local.")) << "kept while the SRV names its host";

    listener.hear({{srv.name, srv.type, srv.klass, false, 0, srv.data}}); // the SRV's goodbye
    listener.now += kSecond;
    responder.handleTimers(listener.now);
    listener.hear(junk(bound));
    EXPECT_FALSE(responder.addressForHost("friend.local.")) << "junk like any other once the SRV left";
    EXPECT_EQ(responder.cachedRecordCount(), bound);
}

// The cache-flush rule reaches a record heard again after an earlier flush,
// and one first heard after it, once they are more than a second old.
TEST(MulticastDnsResponder, LaterCacheFlushesReachRecordsHeardAgainOrAfterAnEarlierOne) {
    Listener listener;
    auto& responder = listener.responder;
    const int64_t start = listener.now;
    const auto at = [&](int64_t offset) {
        listener.now = start + offset;
        responder.handleTimers(listener.now);
    };
    const auto kept = [&] { return responder.cachedRecordCount(); };
    listener.hear({addressOf("friend.local.", 1, false)});
    at(2 * kSecond);
    listener.hear({addressOf("friend.local.", 2, true)}); // flushes .1 (gone at 3 s)
    at(2 * kSecond + kSecond / 2);
    listener.hear({addressOf("friend.local.", 1, false), addressOf("friend.local.", 3, false)}); // .1 again, .3 new
    at(3 * kSecond);
    EXPECT_EQ(kept(), 3u) << ".1 heard again is kept past its first flush";
    at(3 * kSecond + kSecond / 4);
    listener.hear({addressOf("friend.local.", 2, true)}); // .1 and .3 are not a second old yet
    at(3 * kSecond + kSecond * 6 / 10);
    listener.hear({addressOf("friend.local.", 2, true)}); // now they are: gone at 4.6 s
    at(4 * kSecond + kSecond / 4);
    EXPECT_EQ(kept(), 3u) << "the flush at 3.25 s left them";
    at(4 * kSecond + kSecond * 6 / 10 - 1);
    EXPECT_EQ(kept(), 3u);
    at(4 * kSecond + kSecond * 6 / 10);
    EXPECT_EQ(kept(), 1u);
    EXPECT_EQ((*responder.addressForHost("friend.local."))[3], 2);
}

namespace {

// A fake friend as a flooding host announces one: its pointer, an SRV to a
// host of its own, that host's address and a TXT record.
std::vector<dns::ResourceRecord> friendRecords(const std::string& instance, const std::string& host) {
    return {pointer(instance),
            {name(instance + "." + kType + kDomain), dns::kTypeSRV, dns::kClassIN, true, 120,
             dns::SrvData{0, 0, 9, name(host)}},
            {name(instance + "." + kType + kDomain), dns::kTypeTXT, dns::kClassIN, true, 4500, dns::TxtData{{"v=1"}}},
            address(host, 120)};
}

} // namespace

// Starting or stopping a resolve looks again at the records of the instance
// and its host only: with the cache one under, at and one over full of other
// records, each of a hundred resolve-and-stop rounds of a friend looks at its
// SRV, its TXT and its host's address, once on the way in and once out.
TEST(MulticastDnsResponder, StartingAndStoppingAResolveCostsItsOwnRecordsNotTheCache) {
    const size_t bound = Responder::kMaxCacheEntries;
    for (const size_t others : {bound - 5, bound - 4, bound - 3}) {
        SCOPED_TRACE(others);
        Listener listener;
        auto& responder = listener.responder;
        responder.browse(kType, kDomain, [](const BrowseEvent&) {}, listener.now);
        std::vector<dns::ResourceRecord> flood;
        for (size_t i = 0; flood.size() < others; ++i) {
            for (auto& rr : friendRecords("Fake" + std::to_string(i), "fake" + std::to_string(i) + ".local."))
                if (flood.size() < others) flood.push_back(rr);
        }
        listener.hear(flood);
        listener.hear(friendRecords("Friend", "friend.local."));
        EXPECT_EQ(responder.cachedRecordCount(), std::min(others + 4, bound));
        const uint64_t before = responder.cacheRankings();
        constexpr int kRounds = 100;
        for (int round = 0; round < kRounds; ++round) {
            std::optional<ResolveResult> resolved;
            const auto id = responder.resolve("Friend", kType, kDomain, [&](const ResolveResult& r) { resolved = r; },
                                              listener.now);
            ASSERT_TRUE(resolved) << "resolved from the cache";
            responder.stopResolve(id);
        }
        EXPECT_EQ(responder.cacheRankings() - before, uint64_t(kRounds) * 2 * 3);
    }
}

// What a resolve waits for outranks what a browse lists: thousands of fake
// friends' pointers, twice the cache over, push out older pointers but never
// the SRV, TXT and address of the friend being resolved. Once the resolve
// stops, those are the first to go.
TEST(MulticastDnsResponder, AFloodOfBrowsedPointersNeverPushesOutWhatAResolveWaitsFor) {
    const size_t bound = Responder::kMaxCacheEntries;
    Listener listener;
    auto& responder = listener.responder;
    size_t found = 0;
    responder.browse(kType, kDomain, [&](const BrowseEvent& e) { found += e.added ? 1 : 0; }, listener.now);
    int delivered = 0;
    const auto id = responder.resolve("Friend", kType, kDomain, [&](const ResolveResult&) { ++delivered; }, listener.now);
    auto friendly = friendRecords("Friend", "friend.local.");
    listener.hear({friendly[1], friendly[2]}); // the SRV and TXT: the address is still missing
    std::vector<dns::ResourceRecord> pointers;
    for (size_t i = 0; i < 2 * bound; ++i) pointers.push_back(pointer("Fake" + std::to_string(i)));
    listener.hear(pointers);
    EXPECT_EQ(responder.cachedRecordCount(), bound);
    EXPECT_EQ(delivered, 0);
    listener.hear({friendly[3]});
    EXPECT_EQ(delivered, 1) << "the SRV was kept through the flood";
    EXPECT_EQ(found, 2 * bound);
    responder.stopResolve(id);
    pointers.clear();
    for (size_t i = 0; i < 3; ++i) pointers.push_back(pointer("Late" + std::to_string(i)));
    listener.hear(pointers);
    EXPECT_FALSE(responder.addressForHost("friend.local.")) << "asked for by nothing once the resolve stopped";
}

// A host flooding the cache with fake friends (pointer, SRV, TXT, address)
// and junk addresses, twice the cache over, never pushes out the records of
// another host, heard before the flood or during it: the friend stays listed
// and resolves from the cache. Rows: the flood one under, at and one over
// filling the cache beside the friend's four records, and twice the cache.
TEST(MulticastDnsResponder, AHostFloodingTheCacheNeverPushesOutAnotherHostsRecords) {
    const size_t bound = Responder::kMaxCacheEntries;
    const Ipv4 friendHost{127, 0, 0, 7};
    for (const size_t flood : {bound - 5, bound - 4, bound - 3, 2 * bound}) {
        for (const bool friendFirst : {true, false}) {
            SCOPED_TRACE(std::to_string(flood) + (friendFirst ? " friend first" : " friend amid the flood"));
            Listener listener;
            auto& responder = listener.responder;
            std::vector<std::string> removed;
            responder.browse(kType, kDomain, [&](const BrowseEvent& e) {
                if (!e.added) removed.push_back(e.instanceName);
            }, listener.now);
            std::vector<dns::ResourceRecord> records;
            for (size_t i = 0; records.size() < flood; ++i) {
                for (auto& rr : friendRecords("Fake" + std::to_string(i), "fake" + std::to_string(i) + ".local."))
                    records.push_back(rr);
                records.push_back(address("junk" + std::to_string(i) + ".local."));
            }
            records.resize(flood);
            const auto half = records.begin() + std::ptrdiff_t(flood / 2);
            if (friendFirst) listener.hear(friendRecords("Friend", "friend.local."), friendHost);
            listener.hear({records.begin(), half});
            if (!friendFirst) listener.hear(friendRecords("Friend", "friend.local."), friendHost);
            listener.hear({half, records.end()});
            listener.hear(junk(100)); // nothing the flood holds is junk now: the junk stays out

            EXPECT_EQ(responder.cachedRecordCount(), std::min(flood + 4, bound));
            EXPECT_EQ(std::count(removed.begin(), removed.end(), "Friend"), 0);
            std::optional<ResolveResult> resolved;
            responder.resolve("Friend", kType, kDomain, [&](const ResolveResult& r) { resolved = r; }, listener.now);
            ASSERT_TRUE(resolved) << "resolved from the cache";
            EXPECT_EQ(resolved->hostName, "friend.local.");
        }
    }
}

// A host never pushes out a record of one holding as many records as itself:
// with the cache full of hosts holding four records each and one holding
// three, four or five (rows one under, at and over the others), that host's
// next record displaces another's oldest while it holds fewer, else its own.
TEST(MulticastDnsResponder, AHostGivesUpItsOwnRecordsBeforeThoseOfAHostHoldingNoMore) {
    const size_t bound = Responder::kMaxCacheEntries;
    for (const size_t held : {size_t(3), size_t(4), size_t(5)}) {
        SCOPED_TRACE(held);
        Listener listener;
        auto& responder = listener.responder;
        const Ipv4 tested{127, 1, 0, 1};
        std::vector<dns::ResourceRecord> own;
        for (size_t i = 0; i < held; ++i) own.push_back(address("tested" + std::to_string(i) + ".local."));
        size_t filled = 0;
        for (size_t host = 0; filled + held < bound; ++host) {
            std::vector<dns::ResourceRecord> records;
            for (int i = 0; i < 4 && filled + held < bound; ++i, ++filled)
                records.push_back(address("h" + std::to_string(host) + "r" + std::to_string(i) + ".local."));
            listener.hear(records, {127, 2, uint8_t(host / 250), uint8_t(host % 250 + 1)});
        }
        listener.now += kSecond; // its records are not the oldest: another's go first when they may
        listener.hear(own, tested);
        ASSERT_EQ(responder.cachedRecordCount(), bound);
        listener.hear({address("tested-next.local.")}, tested);
        EXPECT_TRUE(responder.addressForHost("tested-next.local.")) << "it gets in";
        EXPECT_EQ(bool(responder.addressForHost("tested0.local.")), held < 4) << "its own oldest gives way";
        EXPECT_EQ(bool(responder.addressForHost("h0r0.local.")), held >= 4) << "the oldest of a host holding four";
    }
}
