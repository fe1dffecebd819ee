// Start-up of the application to its first frame, whole process against
// whole process: `walkie-talkie --headless --exit-after-first-frame` is
// started again and again, and the time from spawning it to the moment its
// log line "First frame drawn" arrives on the pipe of its standard error is
// the figure (the process ends by itself right after), beside the processor
// time the line reports (all threads, up to that frame), which a loaded
// machine changes far less than the wall time. The floor is the same
// program asked for `--help`: loaded, linked and gone before the application
// starts. Every run shares one home directory, made by an untimed first run,
// as a device starts with the stores and kept pictures of its earlier runs
// (the first run's own figure is printed apart); all of it in a
// private network namespace (`unshare -rn`), so nothing it starts reaches
// past loopback. Goal: the first frame within 150 ms.

#include "common/ProcessTiming.h"
#include "common/SummaryTable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 21;
constexpr double kGoalMilliseconds = 150;
constexpr std::string_view kFirstFrameLine = "First frame drawn";

constexpr size_t kMaximumKeptOutput = 1 << 16;

struct Launch {
    std::optional<double> firstFrameSeconds; // when the awaited line arrived
    double exitSeconds = 0;
    double cpuSeconds = 0; // the whole process's, from the kernel
    std::string output;    // the start of standard error
    bool succeeded = false;
};

// Runs the program with its standard error on a pipe read here, noting when
// `awaited` first appears in it; standard output is thrown away.
Launch launch(const std::vector<std::string>& arguments, std::string_view awaited) {
    Launch result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return result;
    std::vector<char*> argv = bench::spawnArguments(arguments);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return result;
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        if (result.output.size() < kMaximumKeptOutput)
            result.output.append(buffer, size_t(n));
        // The awaited text may have come split across reads.
        const size_t from = result.output.size() - std::min(result.output.size(), size_t(n) + awaited.size());
        if (!result.firstFrameSeconds && !awaited.empty() && result.output.find(awaited, from) != std::string::npos)
            result.firstFrameSeconds = elapsed();
    }
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child)
        return result;
    result.exitSeconds = elapsed();
    result.cpuSeconds = bench::seconds(usage.ru_utime) + bench::seconds(usage.ru_stime);
    result.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// Re-executes this program inside a private network namespace with only loopback up.
int reexecuteInNamespace(int argc, char** argv) {
    if (std::system("unshare -rn true 2>/dev/null") != 0) {
        std::puts("bench_startup: private network namespaces are not available here; nothing measured");
        return 0;
    }
    std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-rn"), const_cast<char*>("sh"),
                            const_cast<char*>("-c"),
                            const_cast<char*>("ip link set lo up && WT_IN_NETNS=1 exec \"$0\" \"$@\"")};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    std::perror("bench_startup: unshare");
    return 1;
}

// The processor time the first-frame line reports: "... after 212.3 ms of processor time".
std::optional<double> reportedCpuSeconds(const std::string& output) {
    const size_t line = output.find(kFirstFrameLine);
    const size_t after = line == std::string::npos ? line : output.find(" after ", line);
    double milliseconds = 0;
    if (after == std::string::npos || std::sscanf(output.c_str() + after, " after %lf ms", &milliseconds) != 1)
        return std::nullopt;
    return milliseconds / 1e3;
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("WT_IN_NETNS"))
        return reexecuteInNamespace(argc, argv);
    char homeTemplate[] = "/tmp/bench-startup-XXXXXX";
    const char* home = ::mkdtemp(homeTemplate);
    if (!home) {
        std::perror("bench_startup: mkdtemp");
        return 1;
    }
    const std::string program = WT_WALKIE_TALKIE_PATH;
    const std::vector<std::string> application{program, "--headless", "--exit-after-first-frame", "--home", home};
    const std::vector<std::string> floor{program, "--help"};
    // The first run makes the home's stores, keeps the decoded pictures and warms the file cache; it is
    // not counted, only printed.
    const Launch first = launch(application, kFirstFrameLine);
    const auto firstCpu = reportedCpuSeconds(first.output);
    const bool prepared = first.firstFrameSeconds && firstCpu;
    std::vector<double> firstFrames, firstFrameCpus, exits, floors, floorCpus;
    bool ok = prepared;
    for (int run = 0; run < kRuns && ok; ++run) {
        // Alternated, so that both sides see the same changes of load.
        const Launch started = launch(application, kFirstFrameLine);
        const Launch helped = launch(floor, {});
        const auto cpu = reportedCpuSeconds(started.output);
        ok = started.succeeded && started.firstFrameSeconds && cpu && helped.succeeded;
        if (!ok)
            break;
        firstFrames.push_back(*started.firstFrameSeconds);
        firstFrameCpus.push_back(*cpu);
        exits.push_back(started.exitSeconds);
        floors.push_back(helped.exitSeconds);
        floorCpus.push_back(helped.cpuSeconds);
    }
    std::system(("rm -rf '" + std::string(home) + "'").c_str());
    if (!ok) {
        std::puts("bench_startup: the application did not report its first frame and end cleanly");
        return 1;
    }
    const double firstFrame = bench::median(firstFrames) * 1e3, firstFrameCpu = bench::median(firstFrameCpus) * 1e3;
    const double floorWall = bench::median(floors) * 1e3, floorCpu = bench::median(floorCpus) * 1e3;
    std::printf("start-up to the first frame (headless, phone-568): wall median %.1f ms (min %.1f, max %.1f; %d runs), "
                "processor time %.1f ms; process ended after %.1f ms; --help alone %.1f ms wall, %.1f ms processor; %s\n",
                firstFrame, *std::min_element(firstFrames.begin(), firstFrames.end()) * 1e3,
                *std::max_element(firstFrames.begin(), firstFrames.end()) * 1e3, kRuns, firstFrameCpu,
                bench::median(exits) * 1e3, floorWall, floorCpu, bench::machineLoad().c_str());
    std::printf("the first start in the fresh home (nothing kept yet, one run): %.1f ms wall, %.1f ms processor time\n",
                *first.firstFrameSeconds * 1e3, *firstCpu * 1e3);
    const std::string goal = bench::formatted("under %.0f ms", kGoalMilliseconds);
    bench::printRow({"start-up to the first frame, wall (headless)", bench::formatted("%.1f ms", firstFrame),
                     bench::formatted("the same program's --help %.1f ms", floorWall), bench::ratioText(firstFrame / floorWall),
                     goal + (firstFrame < kGoalMilliseconds ? " (met)" : ""), bench::Compared::WholeProcesses});
    bench::printRow({"start-up to the first frame, processor time (headless)", bench::formatted("%.1f ms", firstFrameCpu),
                     bench::formatted("the same program's --help %.1f ms", floorCpu),
                     bench::ratioText(firstFrameCpu / floorCpu), goal + (firstFrameCpu < kGoalMilliseconds ? " (met)" : ""),
                     bench::Compared::WholeProcesses});
    return 0;
}
