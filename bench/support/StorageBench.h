#pragma once
// What the storage benchmarks share: the local storage server over TLS for
// the whole run, a body file of a given size, and the comparison they make:
// whole processes uploading the same file, the project's command against its
// peer (and yardsticks), in alternating rounds with the order rotated.
// Reported: each side's client CPU per MiB (the reaped process and everything
// it waited for) and end-to-end rate, apart from them the server's CPU per
// MiB, medians of the per-round ratios, with the machine's load at the start
// and the end; every comparison also as a row of the summary table.

#include "CLDCore/Contracts/CLDEndpoint.h"
#include "common/ProcessTiming.h"
#include "common/SummaryTable.h"
#include "platform/foundation/FileManager.h"
#include "servers/StorageServer.h"
#include "support/PatternBytes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace storage_bench {

using testing_support::StorageServer;

inline constexpr double kMiB = 1024.0 * 1024.0;
inline constexpr const char* kBucket = "zeblo";

inline StorageServer& server() {
    static StorageServer* instance = [] {
        CLDEndpoint::setServiceDomain(StorageServer::kDomain);
        return new StorageServer();
    }();
    return *instance;
}

// A file of `size` pseudo-random bytes, written once per process under /tmp.
inline std::string bodyFile(size_t size) {
    const std::string file =
        "/tmp/wt-bench-storage-" + std::to_string(::getpid()) + "-" + std::to_string(size) + ".bin";
    if (!platform::FileManager::fileExists(file)) {
        const auto data = testing_support::patternBytes(size);
        platform::FileManager::writeAtomically(file, data);
    }
    return file;
}

// The arguments that storage_put and signed_put share, after their options.
inline std::vector<std::string> uploadArguments(const std::string& file, const std::string& key) {
    return {StorageServer::kDomain,
            "127.0.0.1:" + std::to_string(server().port()),
            testing_support::TestPKI::shared().path("root.pem"),
            StorageServer::kAccessKey,
            StorageServer::kSecretKey,
            file,
            kBucket,
            key};
}

// User plus system seconds the server process has used so far.
inline double serverCpuSeconds() {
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
    if (fields.size() < 13)
        return 0;
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct UploadSide {
    std::string name;  // in the printed table, e.g. "storage_put (project)"
    std::string label; // in a summary row, as the peer or yardstick
    std::string key;   // the object it stores; empty for a yardstick that uploads nothing
    std::vector<std::string> command;
    std::string cpuGoal; // for the project's CPU against this side's
    std::string rateGoal;
    std::vector<double> cpuPerMiB, rate, serverCpuPerMiB;
};

struct UploadComparison {
    std::string title; // e.g. "Signed upload of 64 MiB"
    std::string work;  // the rows' work, e.g. "signed 64 MiB upload"
    size_t bodySize = 0;
    int rounds = 0;
    std::vector<UploadSide> sides; // the project, its peer, then yardsticks
};

// One run of a side: false when it failed or did not store the whole file.
inline bool measure(UploadSide& side, size_t bodySize, bool record) {
    const double serverBefore = serverCpuSeconds();
    const bench::ProcessCost cost = bench::runProcess(side.command);
    const double serverUsed = serverCpuSeconds() - serverBefore;
    const bool stored = side.key.empty() || server().object(kBucket, side.key)["size"].integerValue() ==
                                                static_cast<int64_t>(bodySize);
    server().reset(); // the server keeps objects in memory
    if (!cost.succeeded || !stored)
        return false;
    if (record) {
        const double mebibytes = static_cast<double>(bodySize) / kMiB;
        side.cpuPerMiB.push_back(cost.cpuSeconds * 1000.0 / mebibytes);
        side.rate.push_back(static_cast<double>(bodySize) / 1e6 / cost.wallSeconds);
        side.serverCpuPerMiB.push_back(serverUsed * 1000.0 / mebibytes);
    }
    return true;
}

// Runs every side once unrecorded, then the rounds; prints the figures and the rows. 0, or 1 when a side
// failed.
inline int compareUploads(UploadComparison comparison) {
    auto& sides = comparison.sides;
    std::printf("%s over loopback TLS, whole processes, %d alternating rounds; %s at the start\n",
                comparison.title.c_str(), comparison.rounds, bench::machineLoad().c_str());
    std::vector<std::vector<double>> cpuRatio(sides.size()), rateRatio(sides.size());
    for (int round = -1; round < comparison.rounds; ++round) {
        for (size_t i = 0; i < sides.size(); ++i) {
            auto& side = sides[(i + static_cast<size_t>(round + 1)) % sides.size()]; // rotate the order
            if (!measure(side, comparison.bodySize, round >= 0)) {
                std::printf("  %s failed%s; comparison skipped\n", side.name.c_str(),
                            round < 0 ? "" : (" in round " + std::to_string(round)).c_str());
                return 1;
            }
        }
        for (size_t i = 1; round >= 0 && i < sides.size(); ++i) {
            cpuRatio[i].push_back(sides[0].cpuPerMiB.back() / sides[i].cpuPerMiB.back());
            rateRatio[i].push_back(sides[0].rate.back() / sides[i].rate.back());
        }
    }
    // A median and, after it, the least and the largest of the rounds.
    auto spread = [](const std::vector<double>& values, const char* format) {
        const bench::Spread spread = bench::spreadOf(values);
        return bench::formatted(format, spread.median, spread.least, spread.most);
    };
    std::printf("  %-32s %26s %22s %26s\n", "median (min-max)", "client CPU ms per MiB", "MB/s",
                "server CPU ms per MiB");
    for (const auto& side : sides) {
        std::printf("  %-32s %26s %22s %26s\n", side.name.c_str(), spread(side.cpuPerMiB, "%.3f (%.3f-%.3f)").c_str(),
                    side.key.empty() ? "-" : spread(side.rate, "%.1f (%.1f-%.1f)").c_str(),
                    spread(side.serverCpuPerMiB, "%.3f (%.3f-%.3f)").c_str());
    }
    for (size_t i = 1; i < sides.size(); ++i) {
        const auto& side = sides[i];
        std::printf("  project / %s: client CPU per MiB %s%s", side.name.c_str(),
                    spread(cpuRatio[i], "%.2fx (%.2f-%.2fx)").c_str(),
                    side.cpuGoal.empty() ? "" : (" (goal " + side.cpuGoal + ")").c_str());
        if (!side.key.empty())
            std::printf(", end-to-end rate %s%s", spread(rateRatio[i], "%.2fx (%.2f-%.2fx)").c_str(),
                        side.rateGoal.empty() ? "" : (" (goal " + side.rateGoal + ")").c_str());
        std::printf("; %s\n", bench::machineLoad().c_str());
        bench::printRow({comparison.work + ": client CPU per MiB",
                         bench::formatted("%.3f ms", bench::median(sides[0].cpuPerMiB)),
                         bench::formatted("%s %.3f ms", side.label.c_str(), bench::median(side.cpuPerMiB)),
                         bench::ratioText(bench::median(cpuRatio[i])), side.cpuGoal,
                         bench::Compared::WholeProcesses});
        if (side.key.empty())
            continue;
        bench::printRow({comparison.work + ": end-to-end rate",
                         bench::formatted("%.1f MB/s", bench::median(sides[0].rate)),
                         bench::formatted("%s %.1f MB/s", side.label.c_str(), bench::median(side.rate)),
                         bench::ratioText(bench::median(rateRatio[i])), side.rateGoal,
                         bench::Compared::WholeProcesses});
    }
    return 0;
}

} // namespace storage_bench
