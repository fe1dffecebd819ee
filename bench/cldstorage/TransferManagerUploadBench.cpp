// A 256 MiB file uploaded to the local storage server over loopback TLS, in
// one run: through the transfer manager (a multipart upload of 5 MiB parts,
// each read from the file, chunk-signed and sent in turn, then completed)
// against the curl tool sending the same file as one signed PUT (hashed and
// signed by the independent signer within curl's timed command). Reported: MB/s end to end of each and their ratio (goal:
// at least curl's rate), and the client CPU per MiB (this process for the
// transfer manager, the child process for curl). The server checks every
// signature and digest, which may bound both rates.

#include "bench/support/StorageBench.h"

#include "CLDCore/Signing/CLDStaticCredentialsProvider.h"
#include "CLDStorage/TransferManager/CLDStorageTransferManager.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/URL.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

using platform::Value;
using storage_bench::StorageServer;

namespace {

constexpr size_t kBodySize = 256u << 20;

platform::Data content(size_t size) {
    platform::Data data(size);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (auto& byte : data) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<uint8_t>(state);
    }
    return data;
}

const std::string& bodyFile() {
    static const std::string path = storage_bench::bodyFile(kBodySize, content);
    return path;
}

std::map<std::string, std::pair<double, double>>& figures() { // name -> (MB/s, CPU ms per MiB)
    static std::map<std::string, std::pair<double, double>> table;
    return table;
}

void report(benchmark::State& state, const std::string& name, double wall, double cpu) {
    const double bytes = static_cast<double>(state.iterations()) * kBodySize;
    state.counters["MB_per_s"] = bytes / 1e6 / wall;
    state.counters["client_cpu_ms_per_MiB"] = cpu * 1000.0 / (bytes / storage_bench::kMiB);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    figures()[name] = {bytes / 1e6 / wall, cpu * 1000.0 / (bytes / storage_bench::kMiB)};
}

void BM_TransferManagerUpload(benchmark::State& state) {
    auto provider = CLDStaticCredentialsProvider::credentialsWithAccessKey(StorageServer::kAccessKey,
                                                                           StorageServer::kSecretKey);
    auto configuration = CLDServiceConfiguration::configurationWithRegion(CLDRegionUSEast1, provider);
    configuration->setSessionConfiguration(storage_bench::server().sessionConfiguration());
    auto manager = CLDStorageTransferManager::managerWithIdentifier(configuration, "bench");
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        auto request = std::make_shared<CLDStorageTransferManagerUploadRequest>();
        request->bucket = Value("zeblo");
        request->key = Value("bench-manager.bin");
        request->body = Value(std::make_shared<platform::URL>(platform::URL::fileURL(bodyFile())));
        const double cpuBefore = bench::ownCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const CLDTaskPtr task = manager->upload(request);
        task->waitUntilFinished();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += bench::ownCpuSeconds() - cpuBefore;
        state.PauseTiming();
        const bool whole =
            storage_bench::server().object("zeblo", "bench-manager.bin")["size"].integerValue() ==
            static_cast<int64_t>(kBodySize);
        storage_bench::server().reset(); // the server keeps objects in memory
        state.ResumeTiming();
        if (task->error() || !whole) {
            state.SkipWithError("the upload failed");
            break;
        }
    }
    report(state, "manager", wall, cpu);
}

void BM_CurlSignedPut(benchmark::State& state) {
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        const auto run = storage_bench::runCurlPut(bodyFile(), "bench-curl.bin");
        state.PauseTiming();
        storage_bench::server().reset();
        state.ResumeTiming();
        if (!run.succeeded) {
            state.SkipWithError("curl failed");
            break;
        }
        wall += run.wallSeconds;
        cpu += run.cpuSeconds;
    }
    report(state, "curl", wall, cpu);
}

} // namespace

BENCHMARK(BM_TransferManagerUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlSignedPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    // The resume cache goes to a scratch home of this run.
    char scratch[] = "/tmp/wt-bench-home-XXXXXX";
    const std::string home = mkdtemp(scratch);
    setenv("WT_HOME", home.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& table = figures();
    if (table.count("manager") && table.count("curl")) {
        std::printf("\n256 MiB upload over loopback TLS:\n");
        for (const char* name : {"manager", "curl"})
            std::printf("  %-8s %8.1f MB/s  %7.3f ms CPU per MiB\n", name, table[name].first,
                        table[name].second);
        std::printf("  transfer manager rate / curl rate: %.2f (goal >= 1); %s\n",
                    table["manager"].first / table["curl"].first, bench::machineLoad().c_str());
    }
    std::remove(bodyFile().c_str());
    std::filesystem::remove_all(home);
    return 0;
}
