// Start-up of the application to its first frame, whole process against
// whole process: `walkie-talkie --exit-after-first-frame` is started again
// and again, headless and then with a window on a virtual X server (Xvfb),
// and the time from spawning it to the moment its log line "First frame
// drawn" arrives on the pipe of its standard error is the figure (the
// process ends by itself right after; with a window the line comes once the
// frame is in the window), beside the processor time the line reports (all
// threads, up to that frame), which a loaded machine changes far less than
// the wall time. The floor is the same program asked for `--help`: loaded,
// linked and gone before the application starts. Every run shares one home
// directory, made by an untimed first run, as a device starts with the
// stores and kept pictures of its earlier runs (the first run's own figure
// is printed apart); all of it in a private network namespace (`unshare
// -rn`), so nothing it starts reaches past loopback, and with a directory of
// X sockets of its own (a private mount namespace, `-m`): an X server of
// another program's namespace takes the same display number, its socket in
// /tmp/.X11-unix is the same file, and a client whose own server's socket
// refused it went there, or found nothing and ran without a window.
// Then the application at rest: left on its home screen (the intro taken
// away) with a window and headless, its resident size read from /proc
// after it has settled, with what holds it (the heap and other anonymous
// memory, files mapped, shared memory), and the processor time all its
// threads take over 20 s from then on (/proc/PID/stat), nothing touched.
// Processor time at rest moves with the machine's load by more than the
// steps a cut makes, so the window at rest is also counted in instructions
// (callgrind, every thread): the application with a window on the virtual
// clock (frames at their cadence of virtual time, the window system real),
// taken through a few seconds and through the same plus whole cycles of the
// hint (every 5 s), the difference per cycle, with the frames it made and
// painted per cycle beside.
// Goals: the first frame within 150 ms headless and 300 ms with a window;
// under 80 MiB resident at rest on the home screen with a window, and at
// most 1 % of a core there.

#include "common/InstructionCount.h"
#include "common/ProcessTiming.h"
#include "common/SummaryTable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <poll.h>
#include <thread>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 21;
constexpr double kHeadlessGoalMilliseconds = 150;
constexpr double kWindowGoalMilliseconds = 300;
constexpr double kRestingGoalMiB = 80;
constexpr int kRestingSamples = 5;
constexpr int kRestingCpuSeconds = 20;
constexpr double kRestingCpuGoalPercent = 1;
constexpr std::string_view kFirstFrameLine = "First frame drawn";
// The hint on the home screen comes back every 5 s: the instructions at
// rest are counted per cycle of it, from the same start plus kRestCycles.
constexpr double kHintCycleSeconds = 5;
constexpr double kRestCountedFrom = 7;
constexpr int kRestCycles = 2;
constexpr int kRestPairs = 3;
constexpr std::string_view kWindowFramesLine = "Window frames: ";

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

// Re-executes this program inside a private network namespace with only
// loopback up, and a private mount namespace whose /tmp/.X11-unix holds only
// the sockets of its own X server.
int reexecuteInNamespace(int argc, char** argv) {
    if (std::system("unshare -rnm true 2>/dev/null") != 0) {
        std::puts("bench_startup: private network and mount namespaces are not available here; nothing measured");
        return 0;
    }
    std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-rnm"), const_cast<char*>("sh"),
                            const_cast<char*>("-c"),
                            const_cast<char*>("ip link set lo up && mkdir -p /tmp/.X11-unix && "
                                              "mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && "
                                              "WT_IN_NETNS=1 exec \"$0\" \"$@\"")};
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

// A virtual X server for the life of the object, on a display it picked itself.
class VirtualDisplay {
public:
    VirtualDisplay() {
        if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> arguments{"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1024x1280x24", "-nolisten", "tcp"};
        std::vector<char*> argv = bench::spawnArguments(arguments);
        const bool spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        pollfd ready{fds[0], POLLIN, 0};
        char text[16] = {};
        if (spawned && ::poll(&ready, 1, 20000) == 1 && ::read(fds[0], text, sizeof text - 1) > 0)
            display_ = ":" + std::to_string(std::atoi(text));
        else if (!spawned)
            pid_ = 0;
        ::close(fds[0]);
    }
    ~VirtualDisplay() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    // ":N", empty when no server could be started.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

struct StartUp {
    std::vector<double> firstFrames, firstFrameCpus, exits, floors, floorCpus;
    Launch first; // in the fresh home
};

// `kRuns` starts of `application` alternated with the floor's, after one untimed start; nothing when
// the application did not report its first frame and end cleanly.
std::optional<StartUp> measureStartUp(const std::vector<std::string>& application) {
    const std::vector<std::string> floor{application.front(), "--help"};
    StartUp result;
    result.first = launch(application, kFirstFrameLine);
    if (!result.first.firstFrameSeconds || !reportedCpuSeconds(result.first.output)) return std::nullopt;
    for (int run = 0; run < kRuns; ++run) {
        // Alternated, so that both sides see the same changes of load.
        const Launch started = launch(application, kFirstFrameLine);
        const Launch helped = launch(floor, {});
        const auto cpu = reportedCpuSeconds(started.output);
        if (!started.succeeded || !started.firstFrameSeconds || !cpu || !helped.succeeded) return std::nullopt;
        result.firstFrames.push_back(*started.firstFrameSeconds);
        result.firstFrameCpus.push_back(*cpu);
        result.exits.push_back(started.exitSeconds);
        result.floors.push_back(helped.exitSeconds);
        result.floorCpus.push_back(helped.cpuSeconds);
    }
    return result;
}

void report(const StartUp& measured, const char* way, double goalMilliseconds) {
    const double firstFrame = bench::median(measured.firstFrames) * 1e3;
    const double firstFrameCpu = bench::median(measured.firstFrameCpus) * 1e3;
    const double floorWall = bench::median(measured.floors) * 1e3, floorCpu = bench::median(measured.floorCpus) * 1e3;
    std::printf("start-up to the first frame (%s, phone-568): wall median %.1f ms (min %.1f, max %.1f; %d runs), "
                "processor time %.1f ms; process ended after %.1f ms; --help alone %.1f ms wall, %.1f ms processor; %s\n",
                way, firstFrame, *std::min_element(measured.firstFrames.begin(), measured.firstFrames.end()) * 1e3,
                *std::max_element(measured.firstFrames.begin(), measured.firstFrames.end()) * 1e3, kRuns, firstFrameCpu,
                bench::median(measured.exits) * 1e3, floorWall, floorCpu, bench::machineLoad().c_str());
    std::printf("  the first start in the fresh home (nothing kept yet, one run): %.1f ms wall, %.1f ms processor time\n",
                *measured.first.firstFrameSeconds * 1e3, *reportedCpuSeconds(measured.first.output) * 1e3);
    const std::string goal = bench::formatted("under %.0f ms", goalMilliseconds);
    bench::printRow({bench::formatted("start-up to the first frame, wall (%s)", way), bench::formatted("%.1f ms", firstFrame),
                     bench::formatted("the same program's --help %.1f ms", floorWall), bench::ratioText(firstFrame / floorWall),
                     goal + (firstFrame < goalMilliseconds ? " (met)" : ""), bench::Compared::WholeProcesses});
    bench::printRow({bench::formatted("start-up to the first frame, processor time (%s)", way),
                     bench::formatted("%.1f ms", firstFrameCpu), bench::formatted("the same program's --help %.1f ms", floorCpu),
                     bench::ratioText(firstFrameCpu / floorCpu), goal + (firstFrameCpu < goalMilliseconds ? " (met)" : ""),
                     bench::Compared::WholeProcesses});
}

// What a process holds resident, from /proc/PID/smaps_rollup, in KiB.
struct Resident {
    long total = 0, anonymous = 0, shared = 0; // shared: shared memory and files others map too
    long file() const { return total - anonymous; }
};

std::optional<Resident> resident(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Resident found;
    long sharedClean = 0, sharedDirty = 0;
    for (std::string line; std::getline(in, line);) {
        long* into = line.rfind("Rss:", 0) == 0              ? &found.total
                     : line.rfind("Anonymous:", 0) == 0      ? &found.anonymous
                     : line.rfind("Shared_Clean:", 0) == 0   ? &sharedClean
                     : line.rfind("Shared_Dirty:", 0) == 0   ? &sharedDirty
                                                             : nullptr;
        if (into) *into = std::atol(line.c_str() + line.find(':') + 1);
    }
    found.shared = sharedClean + sharedDirty;
    if (found.total == 0) return std::nullopt;
    return found;
}

// Processor time of every thread of a process so far, in clock ticks (utime and stime of /proc/PID/stat).
std::optional<long> cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces, start past its last ')'.
    const size_t end = text.rfind(')');
    if (end == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long utime = 0, stime = 0;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) utime = std::atol(field.c_str());
        if (number == 15) stime = std::atol(field.c_str());
    }
    return utime + stime;
}

struct Rest {
    Resident memory;
    long ticks = 0; // processor time over kRestingCpuSeconds
    std::string output; // its standard error, which tells whether it had a window
    double percentOfACore() const { return 100.0 * double(ticks) / double(::sysconf(_SC_CLK_TCK)) / kRestingCpuSeconds; }
};

// The application left on its home screen: its resident size once settled, the median of a few looks
// a second apart from 4 s after the spawn, and its processor time over the 20 s from then; it is then
// asked to end. Its standard error goes to `log`, read back once it has ended.
std::optional<Rest> atRest(const std::vector<std::string>& arguments, const std::string& log) {
    std::vector<char*> argv = bench::spawnArguments(arguments);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const auto settled = std::chrono::steady_clock::now();
    const std::optional<long> ticksBefore = cpuTicks(child);
    std::vector<Resident> looks;
    for (int i = 0; i < kRestingSamples; ++i) {
        if (auto look = resident(child)) looks.push_back(*look);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::this_thread::sleep_until(settled + std::chrono::seconds(kRestingCpuSeconds));
    const std::optional<long> ticksAfter = cpuTicks(child);
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (looks.size() != size_t(kRestingSamples) || !ticksBefore || !ticksAfter) return std::nullopt;
    std::sort(looks.begin(), looks.end(), [](const Resident& a, const Resident& b) { return a.total < b.total; });
    std::ifstream in(log);
    std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Rest{looks[looks.size() / 2], *ticksAfter - *ticksBefore, std::move(output)};
}

// What a run that should have had a window says of it: the application's
// line telling why it had none, when it wrote one.
std::string withoutWindow(const std::string& output) {
    const size_t line = output.rfind("No window");
    return line == std::string::npos ? "no line of its window in its log"
                                     : output.substr(line, output.find('\n', line) - line);
}

// The application at rest in a window; nothing, said on the way, when it had
// none (a figure of a process that could not reach the X server is not the
// window's).
std::optional<Rest> windowedAtRest(const std::string& program, const std::string& home) {
    auto rest = atRest({program, "--skip-intro", "--exit-after", "30", "--home", home}, home + "/at-rest.log");
    if (rest && rest->output.find(kWindowFramesLine) == std::string::npos) {
        std::printf("bench_startup: the application at rest had no window (%s)\n", withoutWindow(rest->output).c_str());
        return std::nullopt;
    }
    return rest;
}

// What the application at rest with a window costs per cycle of the hint, in
// instructions of all its threads (the median of kRestPairs counts, their
// range beside), and the frames it made and painted.
struct RestCount {
    double instructions = 0, framesMade = 0, framesPainted = 0;
    double fewest = 0, most = 0;
};

// The application on its home screen, on the virtual clock in a window, for
// `seconds` of that clock, under callgrind when `counted`: its instructions
// and its frames.
std::optional<RestCount> countAtRest(const std::string& program, const std::string& home, double seconds, bool counted) {
    static int runs = 0;
    const std::string script = home + "/rest.script";
    const std::string output = home + "/callgrind-" + std::to_string(runs++) + ".out";
    std::ofstream(script) << "{\"command\": \"advance\", \"seconds\": " << seconds << "}\n";
    std::vector<std::string> command{program, "--skip-intro", "--virtual-clock", "--script", script, "--home", home};
    if (counted)
        command.insert(command.begin(), {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=" + output,
                                         "--dump-instr=no", "--compress-strings=no"});
    const Launch run = launch(command, {});
    const std::optional<double> instructions = counted ? bench::instructionsInFile(output) : 0.0;
    ::unlink(output.c_str());
    unsigned long long made = 0, painted = 0;
    const size_t line = run.output.rfind(kWindowFramesLine);
    if (!run.succeeded || !instructions || line == std::string::npos ||
        std::sscanf(run.output.c_str() + line + kWindowFramesLine.size(), "%llu made, %llu painted", &made, &painted) != 2) {
        std::printf("bench_startup: a run at rest of %.0f s on the virtual clock gave no figure (%s; %s)\n", seconds,
                    run.succeeded ? "it ended well" : "it failed", withoutWindow(run.output).c_str());
        return std::nullopt;
    }
    return RestCount{*instructions, double(made), double(painted)};
}

void reportRestCount(const std::optional<RestCount>& count, const std::optional<Rest>& cpu) {
    if (!count) {
        std::puts("bench_startup: the window at rest could not be counted in instructions (no callgrind, or the run failed)");
        return;
    }
    std::printf("at rest on the home screen with a window (Xvfb), virtual clock, callgrind: %.0f instructions per "
                "%.0f s cycle of the hint (all threads; median of %d counts of %d cycles, %.0f-%.0f), %.1f frames made "
                "and %.1f painted per cycle; beside %s of a core by processor time over %d s of real time; %s\n",
                count->instructions, kHintCycleSeconds, kRestPairs, kRestCycles, count->fewest, count->most,
                count->framesMade, count->framesPainted,
                cpu ? bench::formatted("%.2f %%", cpu->percentOfACore()).c_str() : "-", kRestingCpuSeconds,
                bench::machineLoad().c_str());
}

std::optional<RestCount> restPerHintCycle(const std::string& program, const std::string& home) {
    if (!bench::instructionCountAvailable()) return std::nullopt;
    // One run uncounted first: whatever a start does once in a home (pictures
    // kept, stores made) is then done before either count.
    if (!countAtRest(program, home, kRestCountedFrom, false)) return std::nullopt;
    std::vector<RestCount> counts;
    for (int pair = 0; pair < kRestPairs; ++pair) {
        const auto few = countAtRest(program, home, kRestCountedFrom, true);
        const auto many = countAtRest(program, home, kRestCountedFrom + kRestCycles * kHintCycleSeconds, true);
        if (!few || !many) return std::nullopt;
        counts.push_back({(many->instructions - few->instructions) / kRestCycles,
                          (many->framesMade - few->framesMade) / kRestCycles,
                          (many->framesPainted - few->framesPainted) / kRestCycles});
    }
    std::sort(counts.begin(), counts.end(), [](const RestCount& a, const RestCount& b) { return a.instructions < b.instructions; });
    RestCount median = counts[counts.size() / 2];
    median.fewest = counts.front().instructions, median.most = counts.back().instructions;
    return median;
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
    // No sound card here: the application's sound goes nowhere, as it would on a machine without one.
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    // `--at-rest`: the window at rest alone (its processor time and its count), to judge a change quickly.
    if (argc > 1 && std::string_view(argv[1]) == "--at-rest") {
        const bool prepared = launch({program, "--headless", "--exit-after-first-frame", "--home", home}, kFirstFrameLine).succeeded;
        const VirtualDisplay display;
        if (prepared && !display.display().empty()) {
            ::setenv("DISPLAY", display.display().c_str(), 1);
            const auto cpu = windowedAtRest(program, home);
            reportRestCount(restPerHintCycle(program, home), cpu);
        }
        std::system(("rm -rf '" + std::string(home) + "'").c_str());
        return prepared && !display.display().empty() ? 0 : 1;
    }
    const auto headless = measureStartUp({program, "--headless", "--exit-after-first-frame", "--home", home});
    if (!headless) {
        std::system(("rm -rf '" + std::string(home) + "'").c_str());
        std::puts("bench_startup: the application did not report its first frame and end cleanly");
        return 1;
    }
    report(*headless, "headless", kHeadlessGoalMilliseconds);
    const auto restingHeadless = atRest({program, "--headless", "--skip-intro", "--exit-after", "30", "--home", home},
                                        std::string(home) + "/at-rest-headless.log");

    const VirtualDisplay display;
    std::optional<StartUp> windowed;
    std::optional<Rest> restingWindowed;
    std::optional<RestCount> restCount;
    if (!display.display().empty()) {
        ::setenv("DISPLAY", display.display().c_str(), 1);
        windowed = measureStartUp({program, "--exit-after-first-frame", "--home", home});
        restingWindowed = windowedAtRest(program, home);
        restCount = restPerHintCycle(program, home);
    }
    std::system(("rm -rf '" + std::string(home) + "'").c_str());
    if (display.display().empty())
        std::puts("bench_startup: no virtual X server (Xvfb) could be started: nothing measured with a window");
    else if (!windowed)
        std::puts("bench_startup: with a window, the application did not report its first frame and end cleanly");
    else
        report(*windowed, "with a window, Xvfb", kWindowGoalMilliseconds);

    if (restingHeadless && restingWindowed) {
        auto mib = [](long kib) { return double(kib) / 1024; };
        for (const auto& [way, rest] : {std::pair{"with a window", *restingWindowed}, std::pair{"headless", *restingHeadless}})
            std::printf("at rest on the home screen (%s): processor time over %d s %ld ticks = %.2f %% of a core; "
                        "resident %.1f MiB, of it anonymous (heap, stacks, pictures) %.1f MiB, files and shared memory "
                        "%.1f MiB (shared with others %.1f MiB); %s\n",
                        way, kRestingCpuSeconds, rest.ticks, rest.percentOfACore(), mib(rest.memory.total),
                        mib(rest.memory.anonymous), mib(rest.memory.file()), mib(rest.memory.shared),
                        bench::machineLoad().c_str());
        const double windowMiB = mib(restingWindowed->memory.total), headlessMiB = mib(restingHeadless->memory.total);
        bench::printRow({"memory at rest on the home screen, resident (with a window, Xvfb)",
                         bench::formatted("%.1f MiB", windowMiB), bench::formatted("the same headless %.1f MiB", headlessMiB),
                         bench::ratioText(windowMiB / headlessMiB),
                         bench::formatted("under %.0f MiB", kRestingGoalMiB) + (windowMiB < kRestingGoalMiB ? " (met)" : ""),
                         bench::Compared::WholeProcesses});
        const double windowCpu = restingWindowed->percentOfACore(), headlessCpu = restingHeadless->percentOfACore();
        bench::printRow({bench::formatted("CPU at rest on the home screen over %d s (with a window, Xvfb), beside %.1f MiB",
                                          kRestingCpuSeconds, windowMiB),
                         bench::formatted("%.2f %% of a core", windowCpu),
                         bench::formatted("the same headless %.2f %%", headlessCpu),
                         headlessCpu > 0 ? bench::ratioText(windowCpu / headlessCpu) : std::string("-"),
                         bench::formatted("at most %.0f %% of a core", kRestingCpuGoalPercent) +
                             (windowCpu <= kRestingCpuGoalPercent ? " (met)" : ""),
                         bench::Compared::WholeProcesses});
    } else {
        std::puts("bench_startup: the application at rest could not be read");
    }
    if (!display.display().empty()) reportRestCount(restCount, restingWindowed);
    return 0;
}
