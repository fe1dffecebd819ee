// The service-discovery cache at its bound (4,096 records), in-process, on
// one thread: what a responder spends on the records another host sends it
// and on looking up what it holds, against a yardstick that does the same
// work the way the cache did before it was indexed, measured in the same run.
//
// Both sides get the same encoded responses (200 records a packet, 100 ms
// apart, as a flooding host sends them) and decode them. The responder
// handles them as it does any response (conflict checks, caching, resolves);
// the yardstick keeps the records in a vector, finds a record heard again by
// scanning it, applies the cache-flush bit by scanning it and, when full,
// scans it for the oldest record to forget. That is less than the responder
// did before (it also scanned the cache once more per record when full, to
// learn what browses and resolves asked for), so the ratio understates the
// change. Nothing is sent: the responder's transport drops its packets.
//
// Rows, CPU per record heard: 4,096 addresses of distinct hosts (the cache
// filled to its bound); 8,192 of them (the second half each displacing the
// oldest); 8,192 SRVs of the one instance being resolved, each naming another
// host; 8,192 addresses of one host with the cache-flush bit, each flushing
// those heard more than a second before. Then CPU per address looked up in
// the full cache.

#include "platform/net/MulticastDnsResponder.h"

#include "common/RecordingReporter.h"
#include "common/SummaryTable.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace dns = platform::dns;
namespace mdns = platform::mdns;

constexpr size_t kBound = mdns::Responder::kMaxCacheEntries;
constexpr size_t kPerPacket = 200;
constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kPacketGap = kSecond / 10;
const char* const kType = "_bench._tcp.";
const char* const kDomain = "local.";

enum class Kind { Addresses, ResolvedSrvs, FlushedAddresses };

std::string hostName(size_t i) {
    return "host" + std::to_string(i) + ".local.";
}

dns::Name name(const std::string& text) {
    return *dns::Name::parse(text);
}

dns::ResourceRecord record(Kind kind, size_t i) {
    const dns::AData address{{10, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)}};
    switch (kind) {
    case Kind::Addresses:
        return {name(hostName(i)), dns::kTypeA, dns::kClassIN, false, 4500, address};
    case Kind::ResolvedSrvs:
        return {name(std::string("Friend.") + kType + kDomain), dns::kTypeSRV, dns::kClassIN, false, 120,
                dns::SrvData{0, 0, 4242, name(hostName(i))}};
    case Kind::FlushedAddresses:
        break;
    }
    return {name(hostName(0)), dns::kTypeA, dns::kClassIN, true, 120, address};
}

// `count` records of a kind, as responses of kPerPacket records.
std::vector<dns::Bytes> responses(Kind kind, size_t count) {
    std::vector<dns::Bytes> packets;
    for (size_t first = 0; first < count; first += kPerPacket) {
        dns::Message m;
        m.flags = dns::Message::kFlagResponse | dns::Message::kFlagAuthoritative;
        for (size_t i = first; i < std::min(count, first + kPerPacket); ++i)
            m.answers.push_back(record(kind, i));
        packets.push_back(dns::encode(m));
    }
    return packets;
}

struct DropTransport : mdns::Transport {
    void send(const dns::Bytes&, int, const std::optional<mdns::Endpoint>&) override {}
};

struct Responder {
    DropTransport transport;
    mdns::Responder responder{transport, {{1, "lo", {127, 0, 0, 1}}}, "bench"};

    explicit Responder(Kind kind) {
        if (kind == Kind::ResolvedSrvs)
            responder.resolve(
                "Friend", kType, kDomain, [](const mdns::ResolveResult&) {}, kSecond);
    }
    void hear(const std::vector<dns::Bytes>& packets) {
        int64_t now = kSecond;
        for (const auto& packet : packets) {
            responder.handlePacket(packet.data(), packet.size(), 1,
                                   mdns::Endpoint{{127, 0, 0, 2}, mdns::kPort}, now);
            now += kPacketGap;
        }
    }
    bool holds(const std::string& host) const { return responder.addressForHost(host).has_value(); }
    size_t size() const { return responder.cachedRecordCount(); }
};

// The cache as one vector scanned for every record heard and every lookup.
struct LinearScan {
    struct Entry {
        dns::ResourceRecord rr;
        int64_t receivedAt;
        int64_t expiresAt;
    };
    std::vector<Entry> entries;

    explicit LinearScan(Kind) {}
    void hear(const std::vector<dns::Bytes>& packets) {
        int64_t now = kSecond;
        for (const auto& packet : packets) {
            const auto decoded = dns::decode(packet.data(), packet.size());
            if (!decoded.message)
                continue;
            for (const auto& rr : decoded.message->answers)
                add(rr, now);
            now += kPacketGap;
        }
    }
    void add(const dns::ResourceRecord& rr, int64_t now) {
        if (rr.cacheFlush) {
            for (auto& entry : entries) {
                if (entry.rr.name == rr.name && entry.rr.type == rr.type && !entry.rr.sameRecord(rr) &&
                    entry.receivedAt < now - kSecond)
                    entry.expiresAt = std::min(entry.expiresAt, now + kSecond);
            }
        }
        const int64_t expiresAt = now + int64_t(rr.ttl) * kSecond;
        for (auto& entry : entries) {
            if (entry.rr.sameRecord(rr)) {
                entry.receivedAt = now;
                entry.expiresAt = expiresAt;
                return;
            }
        }
        if (entries.size() >= kBound) {
            const auto oldest =
                std::min_element(entries.begin(), entries.end(),
                                 [](const Entry& a, const Entry& b) { return a.receivedAt < b.receivedAt; });
            entries.erase(oldest);
        }
        entries.push_back({rr, now, expiresAt});
    }
    bool holds(const std::string& host) const {
        const auto name = dns::Name::parse(host);
        return std::any_of(entries.begin(), entries.end(),
                           [&](const Entry& e) { return e.rr.type == dns::kTypeA && e.rr.name == *name; });
    }
    size_t size() const { return entries.size(); }
};

template <class Cache> void BM_Hear(benchmark::State& state) {
    const auto kind = Kind(state.range(0));
    const size_t count = size_t(state.range(1));
    const auto packets = responses(kind, count);
    for (auto _ : state) {
        auto cache = std::make_unique<Cache>(kind);
        cache->hear(packets);
        state.PauseTiming(); // the check and the cache's destruction are no part of the work
        bool right = cache->size() == std::min(count, kBound);
        if (kind == Kind::Addresses)
            right = right && cache->holds(hostName(count - 1)) && cache->holds(hostName(count - kBound)) &&
                    (count == kBound || !cache->holds(hostName(0)));
        if (!right)
            state.SkipWithError("the cache does not hold the newest records");
        cache.reset();
        state.ResumeTiming();
        if (!right)
            break;
    }
    state.counters["records"] = double(count);
}

template <class Cache> void BM_Lookup(benchmark::State& state) {
    Cache cache(Kind::Addresses);
    cache.hear(responses(Kind::Addresses, kBound));
    std::vector<std::string> hosts;
    for (size_t i = 0; i < kBound; ++i)
        hosts.push_back(hostName(i));
    size_t found = 0;
    for (auto _ : state) {
        for (const auto& host : hosts)
            found += cache.holds(host);
    }
    if (found != kBound * size_t(state.iterations()))
        state.SkipWithError("a cached host was not found");
    state.counters["lookups"] = double(kBound);
}

struct Row {
    const char* work;
    const char* name; // the benchmarks are BM_<name>Responder and BM_<name>LinearScan
    Kind kind;
    size_t count; // records heard; 0 for the lookups
};

const Row kRows[] = {
    {"discovery cache: 4,096 addresses heard (filled to the bound), CPU per record", "Fill", Kind::Addresses,
     kBound},
    {"discovery cache: 8,192 addresses heard (half past the bound), CPU per record", "Flood", Kind::Addresses,
     2 * kBound},
    {"discovery cache: 8,192 SRVs of an instance being resolved, CPU per record", "ResolvedSrvs",
     Kind::ResolvedSrvs, 2 * kBound},
    {"discovery cache: 8,192 cache-flush addresses of one host, CPU per record", "FlushedAddresses",
     Kind::FlushedAddresses, 2 * kBound},
    {"discovery cache: address looked up in the full cache, CPU per lookup", "Lookup", Kind::Addresses, 0},
};

void registerRows() {
    for (const auto& row : kRows) {
        const std::string name = std::string("BM_") + row.name;
        // Each name once: the reporter keeps one figure per name. Medians of five.
        auto* responder =
            row.count ? benchmark::RegisterBenchmark((name + "Responder").c_str(), BM_Hear<Responder>)
                            ->Args({int64_t(row.kind), int64_t(row.count)})
                      : benchmark::RegisterBenchmark((name + "Responder").c_str(), BM_Lookup<Responder>);
        auto* scan = row.count
                         ? benchmark::RegisterBenchmark((name + "LinearScan").c_str(), BM_Hear<LinearScan>)
                               ->Args({int64_t(row.kind), int64_t(row.count)})
                         : benchmark::RegisterBenchmark((name + "LinearScan").c_str(), BM_Lookup<LinearScan>);
        for (auto* registered : {responder, scan})
            registered->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    registerRows();
    bench::RecordingReporter reporter;
    std::printf("Service-discovery cache at its bound of %zu records; %s at the start\n", kBound,
                bench::machineLoad().c_str());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& row : kRows) {
        const std::string project = std::string("BM_") + row.name + "Responder";
        const std::string peer = std::string("BM_") + row.name + "LinearScan";
        if (!reporter.has(project) || !reporter.has(peer))
            continue;
        const double items = double(row.count ? row.count : kBound);
        const double projectUs = reporter.cpuSeconds(project) / items * 1e6;
        const double peerUs = reporter.cpuSeconds(peer) / items * 1e6;
        std::printf("  %-78s %9.3f us, linear scan %9.3f us: %s; %s\n", row.work, projectUs, peerUs,
                    bench::ratioText(projectUs / peerUs).c_str(), bench::machineLoad().c_str());
        bench::printRow({row.work, bench::formatted("%.3f us", projectUs),
                         bench::formatted("linear scan of the same records %.3f us", peerUs),
                         bench::ratioText(projectUs / peerUs), "< 1x", bench::Compared::InProcessLoops});
    }
    benchmark::Shutdown();
    return 0;
}
