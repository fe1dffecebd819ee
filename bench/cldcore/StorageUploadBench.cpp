// A signed upload of 64 MiB to the local storage server over loopback TLS,
// in one run: the project (chunk-signed "cld-chunked" body streamed from the
// file) against the curl tool sending a plain PUT signed by the service's own
// rules (the body hashed by the signer before the clock starts), and one SHA-256 pass over the
// same file as the yardstick of client CPU. Reported per run: MB/s end to end
// and the client's CPU time per MiB (this process for the project, the child
// process for curl); the server's own checking may bound both rates.

#include "cldcore_networking/StorageClient.h"
#include "bench/support/StorageBench.h"

#include "platform/security/Digest.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <map>

using namespace storage_test;
using storage_bench::kMiB;
using storage_bench::processCPU;
using storage_bench::server;

namespace {

constexpr size_t kBodySize = 64u << 20;

const std::string& bodyFile() {
    static const std::string path = storage_bench::bodyFile(kBodySize, pattern);
    return path;
}

// Figures of each benchmark, for the summary after the run.
std::map<std::string, std::pair<double, double>>& figures() { // name -> (MB/s, CPU ms per MiB)
    static std::map<std::string, std::pair<double, double>> table;
    return table;
}

void report(benchmark::State& state, const std::string& name, double wall, double cpu) {
    const double iterations = static_cast<double>(state.iterations());
    const double rate = iterations * kBodySize / 1e6 / wall;
    const double cpuPerMiB = cpu * 1000.0 / (iterations * kBodySize / kMiB);
    state.counters["MB_per_s"] = rate;
    state.counters["client_cpu_ms_per_MiB"] = cpuPerMiB;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
    figures()[name] = {rate, cpuPerMiB};
}

void BM_ProjectSignedChunkedPut(benchmark::State& state) {
    StorageClient client(server());
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        auto request = client.putObject("bench-project.bin", std::make_shared<FileBodySerializer>(bodyFile()), kBodySize);
        const double cpuBefore = processCPU();
        const auto start = std::chrono::steady_clock::now();
        const auto task = client.send(request);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += processCPU() - cpuBefore;
        if (!task->isCompleted() || task->error()) state.SkipWithError("the upload failed");
    }
    if (server().object("zeblo", "bench-project.bin")["size"].integerValue() != static_cast<int64_t>(kBodySize)) {
        state.SkipWithError("the object was not stored whole");
    }
    report(state, "project", wall, cpu);
}

void BM_CurlSignedPut(benchmark::State& state) {
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        const auto run = storage_bench::runCurlPut(bodyFile(), "bench-curl.bin");
        if (!run) {
            state.SkipWithError("curl failed");
            break;
        }
        wall += run->first;
        cpu += run->second;
    }
    report(state, "curl", wall, cpu);
}

void BM_SHA256Pass(benchmark::State& state) {
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        const double cpuBefore = processCPU();
        const auto start = std::chrono::steady_clock::now();
        platform::Digest digest(platform::DigestAlgorithm::SHA256);
        const int fd = ::open(bodyFile().c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<uint8_t> buffer(1 << 16);
        for (ssize_t count; (count = ::read(fd, buffer.data(), buffer.size())) > 0;) digest.update({buffer.data(), static_cast<size_t>(count)});
        ::close(fd);
        benchmark::DoNotOptimize(digest.finish());
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += processCPU() - cpuBefore;
    }
    report(state, "sha256", wall, cpu);
}

} // namespace

BENCHMARK(BM_ProjectSignedChunkedPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlSignedPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SHA256Pass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& table = figures();
    if (table.count("project") && table.count("curl") && table.count("sha256")) {
        std::printf("\nsigned 64 MiB PUT over loopback TLS:\n");
        for (const char* name : {"project", "curl", "sha256"}) {
            std::printf("  %-8s %8.1f MB/s  %7.3f ms CPU per MiB\n", name, table[name].first, table[name].second);
        }
        std::printf("  project rate / curl rate: %.2f (goal >= 1)\n", table["project"].first / table["curl"].first);
        std::printf("  project CPU / one SHA-256 pass: %.2f (goal <= 2)\n", table["project"].second / table["sha256"].second);
    }
    std::remove(bodyFile().c_str());
    return 0;
}
