// The service-discovery cache at its bound (4,096 records), in-process, on
// one thread: what a responder spends on the records another host sends it
// and on looking up what it holds, against a yardstick that does the same
// work the way the cache did before it was indexed, measured in the same run.
//
// Both sides get the same encoded responses (200 address records a packet,
// as a flooding host sends them) and decode them. The responder handles them
// as it does any response (conflict checks, caching, resolves); the yardstick
// keeps the records in a vector, finds a record heard again by scanning it
// and, when full, scans it for the oldest record to forget. That is less than
// the responder did before (it also scanned the cache once more per record
// when full, to learn what browses and resolves asked for), so the ratio
// understates the change. Nothing is sent: the responder's transport drops
// its packets.
//
// Rows: CPU per record for 4,096 records heard (the cache filled to its
// bound), for 8,192 (the second half each displacing the oldest), and CPU
// per address looked up in the full cache.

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

std::string hostName(size_t i) {
    return "host" + std::to_string(i) + ".local.";
}

// `count` address records of distinct hosts, as responses of kPerPacket records.
std::vector<dns::Bytes> responses(size_t count) {
    std::vector<dns::Bytes> packets;
    for (size_t first = 0; first < count; first += kPerPacket) {
        dns::Message m;
        m.flags = dns::Message::kFlagResponse | dns::Message::kFlagAuthoritative;
        for (size_t i = first; i < std::min(count, first + kPerPacket); ++i) {
            m.answers.push_back({*dns::Name::parse(hostName(i)), dns::kTypeA, dns::kClassIN, false, 4500,
                                 dns::AData{{10, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)}}});
        }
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

    void hear(const std::vector<dns::Bytes>& packets) {
        int64_t now = kSecond;
        for (const auto& packet : packets) {
            responder.handlePacket(packet.data(), packet.size(), 1,
                                   mdns::Endpoint{{127, 0, 0, 2}, mdns::kPort}, now);
            now += 1'000'000;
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
    };
    std::vector<Entry> entries;

    void hear(const std::vector<dns::Bytes>& packets) {
        int64_t now = kSecond;
        for (const auto& packet : packets) {
            const auto decoded = dns::decode(packet.data(), packet.size());
            if (!decoded.message)
                continue;
            for (const auto& rr : decoded.message->answers)
                add(rr, now);
            now += 1'000'000;
        }
    }
    void add(const dns::ResourceRecord& rr, int64_t now) {
        for (auto& entry : entries) {
            if (entry.rr.sameRecord(rr)) {
                entry.receivedAt = now;
                return;
            }
        }
        if (entries.size() >= kBound) {
            const auto oldest =
                std::min_element(entries.begin(), entries.end(),
                                 [](const Entry& a, const Entry& b) { return a.receivedAt < b.receivedAt; });
            entries.erase(oldest);
        }
        entries.push_back({rr, now});
    }
    bool holds(const std::string& host) const {
        const auto name = dns::Name::parse(host);
        return std::any_of(entries.begin(), entries.end(),
                           [&](const Entry& e) { return e.rr.type == dns::kTypeA && e.rr.name == *name; });
    }
    size_t size() const { return entries.size(); }
};

template <class Cache> void BM_Hear(benchmark::State& state) {
    const size_t count = size_t(state.range(0));
    const auto packets = responses(count);
    for (auto _ : state) {
        auto cache = std::make_unique<Cache>();
        cache->hear(packets);
        state.PauseTiming(); // the check and the cache's destruction are no part of the work
        const bool right = cache->size() == std::min(count, kBound) && cache->holds(hostName(count - 1)) &&
                           cache->holds(hostName(count - kBound)) &&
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
    Cache cache;
    cache.hear(responses(kBound));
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

// Each name once: the reporter keeps one figure per name. Medians of five.
BENCHMARK(BM_Hear<Responder>)
    ->Name("BM_FillResponder")
    ->Arg(kBound)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_Hear<LinearScan>)
    ->Name("BM_FillLinearScan")
    ->Arg(kBound)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_Hear<Responder>)
    ->Name("BM_FloodResponder")
    ->Arg(2 * kBound)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_Hear<LinearScan>)
    ->Name("BM_FloodLinearScan")
    ->Arg(2 * kBound)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_Lookup<Responder>)
    ->Name("BM_LookupResponder")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_Lookup<LinearScan>)
    ->Name("BM_LookupLinearScan")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RecordingReporter reporter;
    std::printf("Service-discovery cache at its bound of %zu records; %s at the start\n", kBound,
                bench::machineLoad().c_str());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char* work;
        const char* project;
        const char* peer;
        double items;
        const char* unit;
    } rows[] = {
        {"discovery cache: 4,096 records heard (filled to the bound), CPU per record", "BM_FillResponder",
         "BM_FillLinearScan", double(kBound), "record"},
        {"discovery cache: 8,192 records heard (half past the bound), CPU per record", "BM_FloodResponder",
         "BM_FloodLinearScan", double(2 * kBound), "record"},
        {"discovery cache: address looked up in the full cache, CPU per lookup", "BM_LookupResponder",
         "BM_LookupLinearScan", double(kBound), "lookup"},
    };
    for (const auto& row : rows) {
        if (!reporter.has(row.project) || !reporter.has(row.peer))
            continue;
        const double project = reporter.cpuSeconds(row.project) / row.items * 1e6;
        const double peer = reporter.cpuSeconds(row.peer) / row.items * 1e6;
        std::printf("  %-76s %9.3f us, linear scan %9.3f us per %s: %s; %s\n", row.work, project, peer,
                    row.unit, bench::ratioText(project / peer).c_str(), bench::machineLoad().c_str());
        bench::printRow({row.work, bench::formatted("%.3f us", project),
                         bench::formatted("linear scan of the same records %.3f us", peer),
                         bench::ratioText(project / peer), "< 1x", bench::Compared::InProcessLoops});
    }
    benchmark::Shutdown();
    return 0;
}
