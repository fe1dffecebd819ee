// A signed upload of 64 MiB to the local storage server over loopback TLS,
// whole process against whole process, in alternating rounds: the project's
// upload command (`storage_put`: the cloud SDK's PutObject streaming the file
// as a chunk-signed body) against `signed_put`, one process over libcurl and
// OpenSSL alone that hashes the file, signs the request and streams the file
// (the same work, and nothing else). One `openssl dgst -sha256` over the
// file is the yardstick of a single hashing pass. Reported:
// each side's client CPU per MiB (the reaped process and everything it
// waited for) and end-to-end rate, and apart from them the server's CPU per
// MiB, which differs between a chunk-signed body and a plain one; with the
// machine's load at the start and the end.

#include "bench/support/StorageBench.h"
#include "common/SummaryTable.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using storage_bench::kMiB;
using storage_bench::server;
using storage_bench::StorageServer;

namespace {

constexpr size_t kBodySize = 64u << 20;
constexpr int kRounds = 7;
constexpr double kMiBs = kBodySize / kMiB;

std::vector<uint8_t> content(size_t size) {
    std::vector<uint8_t> data(size);
    uint32_t state = 2463534242u;
    for (auto& byte : data) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state);
    }
    return data;
}

// User plus system seconds the server process has used so far.
double serverCpuSeconds() {
    std::ifstream in("/proc/" + std::to_string(server().pid()) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name (which may hold spaces) start at its ")".
    std::vector<std::string> fields;
    std::string field;
    for (const char c : text.substr(text.rfind(')') + 2)) {
        if (c == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    if (fields.size() < 13) return 0;
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Side {
    const char* name;
    const char* key; // the object it stores, or null for the yardstick
    std::function<bench::ProcessCost()> run;
    std::vector<double> cpuPerMiB, rate, serverCpuPerMiB;
};

// One run of a side: false when it failed or did not store the whole file.
bool measure(Side& side, bool record) {
    const double serverBefore = serverCpuSeconds();
    const bench::ProcessCost cost = side.run();
    const double serverUsed = serverCpuSeconds() - serverBefore;
    const bool stored = !side.key || server().object("zeblo", side.key)["size"].integerValue() == static_cast<int64_t>(kBodySize);
    server().reset(); // the server keeps objects in memory
    if (!cost.succeeded || !stored) return false;
    if (record) {
        side.cpuPerMiB.push_back(cost.cpuSeconds * 1000.0 / kMiBs);
        side.rate.push_back(kBodySize / 1e6 / cost.wallSeconds);
        side.serverCpuPerMiB.push_back(serverUsed * 1000.0 / kMiBs);
    }
    return true;
}

} // namespace

int main() {
    const std::string file = storage_bench::bodyFile(kBodySize, content);
    const std::string root = testing_support::TestPKI::shared().path("root.pem");
    const std::string address = "127.0.0.1:" + std::to_string(server().port());
    std::vector<Side> sides = {
        {"storage_put (project)", "bench-project.bin",
         [&] {
             return bench::runProcess({STORAGE_PUT_PATH, StorageServer::kDomain, address, root, StorageServer::kAccessKey,
                                       StorageServer::kSecretKey, file, "zeblo", "bench-project.bin"});
         }},
        {"signed_put (libcurl)", "bench-peer.bin",
         [&] {
             return bench::runProcess({SIGNED_PUT_PATH, StorageServer::kDomain, address, root, StorageServer::kAccessKey,
                                       StorageServer::kSecretKey, file, "zeblo", "bench-peer.bin"});
         }},
        {"openssl dgst -sha256", nullptr, [&] { return bench::runProcess({"openssl", "dgst", "-sha256", file}); }},
    };
    std::printf("Signed upload of 64 MiB over loopback TLS, whole processes, %d alternating rounds; %s at the start\n", kRounds,
                bench::machineLoad().c_str());
    for (auto& side : sides) {
        if (!measure(side, false)) {
            std::printf("  %s failed; comparison skipped\n", side.name);
            std::remove(file.c_str());
            return 1;
        }
    }
    std::vector<double> cpuRatio, rateRatio, hashRatio;
    for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < sides.size(); ++i) {
            Side& side = sides[(i + static_cast<size_t>(round)) % sides.size()]; // rotate the order
            if (!measure(side, true)) {
                std::printf("  %s failed in round %d\n", side.name, round);
                std::remove(file.c_str());
                return 1;
            }
        }
        cpuRatio.push_back(sides[0].cpuPerMiB.back() / sides[1].cpuPerMiB.back());
        rateRatio.push_back(sides[0].rate.back() / sides[1].rate.back());
        hashRatio.push_back(sides[0].cpuPerMiB.back() / sides[2].cpuPerMiB.back());
    }
    std::printf("  %-24s %22s %12s %22s\n", "median", "client CPU ms per MiB", "MB/s", "server CPU ms per MiB");
    for (const auto& side : sides) {
        std::printf("  %-24s %22.3f %12.1f %22.3f\n", side.name, bench::median(side.cpuPerMiB), side.key ? bench::median(side.rate) : 0.0,
                    bench::median(side.serverCpuPerMiB));
    }
    std::printf("  project / libcurl peer: client CPU per MiB %.2fx, end-to-end rate %.2fx (goal >= 1); %s\n", bench::median(cpuRatio),
                bench::median(rateRatio), bench::machineLoad().c_str());
    std::printf("  project client CPU / one SHA-256 pass: %.2fx (goal <= 2)\n", bench::median(hashRatio));
    bench::printRow({"signed 64 MiB upload: client CPU per MiB", bench::formatted("%.3f ms", bench::median(sides[0].cpuPerMiB)),
                     bench::formatted("libcurl+OpenSSL, hashed and signed %.3f ms", bench::median(sides[1].cpuPerMiB)),
                     bench::ratioText(bench::median(cpuRatio)), "", bench::Compared::WholeProcesses});
    bench::printRow({"signed 64 MiB upload: end-to-end rate", bench::formatted("%.1f MB/s", bench::median(sides[0].rate)),
                     bench::formatted("libcurl+OpenSSL, hashed and signed %.1f MB/s", bench::median(sides[1].rate)),
                     bench::ratioText(bench::median(rateRatio)), ">= 1x", bench::Compared::WholeProcesses});
    bench::printRow({"signed 64 MiB upload: client CPU per MiB", bench::formatted("%.3f ms", bench::median(sides[0].cpuPerMiB)),
                     bench::formatted("openssl dgst -sha256 %.3f ms", bench::median(sides[2].cpuPerMiB)),
                     bench::ratioText(bench::median(hashRatio)), "<= 2x", bench::Compared::WholeProcesses});
    std::remove(file.c_str());
    return 0;
}
