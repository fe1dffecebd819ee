// The watchdog every suite runs its tests under (see Watchdog.h). A gtest
// listener arms it, with the name of what runs, as each stretch of the
// program starts: the global environments' set-up, each suite's set-up,
// each test, each suite's tear-down, the environments' tear-down, and the
// rest of the program after its last test (its static destructors and exit
// handlers), which stays armed until the process is gone. Only the stretch
// between a suite's end and the next suite's or the environments' start,
// where gtest alone runs, is unwatched. A thread of its own waits for the
// bound on the real clock (virtual time in a test moves no real time, and a
// hung test moves none of either). Past the bound it writes what hung and
// every thread's stack (gdb attached to the process, in batch mode) to
// standard error and aborts, so the suite fails within the bound and names
// the place that hung.
//
// What the bound guards against is a test that makes no progress, not one
// a loaded machine runs slowly: the time the test's threads, and those of
// the processes it started, spent ready to run but waiting for a processor
// is given back to it as it passes (looked at every second, at most the
// second itself, and at most kMostStarvedBounds bounds in all). A hang
// waits for nothing but itself and is ended at its bound however busy the
// machine; a spinning one is given back what the machine kept from it.

#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <string>
#include <utility>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

extern char** environ;

namespace testsupport {
namespace {

using WatchClock = std::chrono::steady_clock;

// Past this, a gdb that has not finished printing is ended: the abort must come.
constexpr auto kStackDumpLimit = std::chrono::seconds(90);
// How often the time spent waiting for a processor is looked at, and how
// much of it is given back to one stretch at most, in bounds.
constexpr auto kLookInterval = std::chrono::seconds(1);
constexpr double kMostStarvedBounds = 3;
// The processes looked into below this one, in generations and in threads.
constexpr int kGenerations = 4;
constexpr size_t kMostThreads = 4096;

double configuredBound() {
    if (const char* text = std::getenv("WT_TEST_BOUND_SECONDS")) {
        char* end = nullptr;
        const double seconds = std::strtod(text, &end);
        if (end != text && *end == '\0' && seconds > 0)
            return seconds;
        std::fprintf(stderr, "WT_TEST_BOUND_SECONDS=%s is no number of seconds; the bound stays %g s\n", text,
                     kDefaultTestBoundSeconds);
    }
    return kDefaultTestBoundSeconds;
}

WatchClock::duration toDuration(double seconds) {
    return std::chrono::duration_cast<WatchClock::duration>(std::chrono::duration<double>(seconds));
}

void writeError(const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t done = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        if (done <= 0)
            return;
        written += static_cast<size_t>(done);
    }
}

// Every thread's stack, written by gdb to standard error.
void dumpAllStacks() {
    const std::string pid = std::to_string(::getpid());
    const char* argv[] = {"gdb", "-batch", "-nx", "-p", pid.c_str(), "-ex", "thread apply all bt", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t child = 0;
    const int error = posix_spawnp(&child, "gdb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        writeError("[ WATCHDOG ] no stacks: gdb could not be started (scripts/install-deps.sh installs it)\n");
        return;
    }
    const auto limit = WatchClock::now() + kStackDumpLimit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (WatchClock::now() >= limit) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            writeError("[ WATCHDOG ] gdb took too long; stacks cut short\n");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The names in a /proc directory that are numbers (threads, processes).
std::vector<long> numberedEntries(const std::string& path) {
    std::vector<long> numbers;
    DIR* directory = ::opendir(path.c_str());
    if (!directory)
        return numbers;
    while (const dirent* entry = ::readdir(directory)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0')
            numbers.push_back(number);
    }
    ::closedir(directory);
    return numbers;
}

// The time this process's threads, and those of the processes it started,
// have waited ready to run for a processor: the second field of each
// thread's schedstat, in nanoseconds. Each look gives what was added since
// the one before; a thread first seen gives all of its own.
class ProcessorWaits {
public:
    // Forgets what was seen: the next look only takes note.
    void rebase() {
        seen_.clear();
        based_ = false;
    }

    std::chrono::nanoseconds added() {
        std::unordered_map<long, uint64_t> now;
        collect(::getpid(), 0, now);
        uint64_t added = 0;
        for (const auto& [thread, waited] : now) {
            const auto before = seen_.find(thread);
            const uint64_t from = before == seen_.end() ? 0 : before->second;
            added += waited > from ? waited - from : 0;
        }
        const bool based = based_;
        seen_ = std::move(now);
        based_ = true;
        return based ? std::chrono::nanoseconds(added) : std::chrono::nanoseconds(0);
    }

private:
    static void collect(long process, int generation, std::unordered_map<long, uint64_t>& into) {
        const std::string tasks = "/proc/" + std::to_string(process) + "/task/";
        for (const long thread : numberedEntries(tasks)) {
            if (into.size() >= kMostThreads)
                return;
            std::ifstream schedstat(tasks + std::to_string(thread) + "/schedstat");
            uint64_t ran = 0, waited = 0;
            if (schedstat >> ran >> waited)
                into[thread] = waited;
            if (generation + 1 >= kGenerations)
                continue;
            std::ifstream children(tasks + std::to_string(thread) + "/children");
            for (long child; children >> child;)
                collect(child, generation + 1, into);
        }
    }

    std::unordered_map<long, uint64_t> seen_;
    bool based_ = false;
};

// The watch itself, never destroyed: its thread waits in it until the
// process ends, after gtest has deleted its listeners.
class Watchdog {
public:
    static Watchdog& shared() {
        static auto* watchdog = new Watchdog;
        return *watchdog;
    }

    void extend(double seconds) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!armed_)
            return;
        const auto wanted = WatchClock::now() + toDuration(seconds);
        if (wanted > deadline_) {
            deadline_ = wanted;
            boundSeconds_ = std::chrono::duration<double>(deadline_ - started_).count();
        }
    }

    // Starts the bound for `name` (a test, or a stretch of the program outside one).
    void arm(std::string name) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            name_ = std::move(name);
            started_ = WatchClock::now();
            deadline_ = started_ + toDuration(bound_);
            boundSeconds_ = bound_;
            givenBack_ = {};
            rebase_ = true;
            armed_ = true;
            ++generation_;
            if (!watching_) {
                watching_ = true;
                std::thread([this] { watch(); }).detach();
            }
        }
        changed_.notify_one();
    }

    void disarm() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            armed_ = false;
        }
        changed_.notify_one();
    }

private:
    Watchdog() : bound_(configuredBound()) {
        // Lets gdb attach where the kernel asks a process to name its tracer.
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    }

    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (!armed_) {
                changed_.wait(lock);
                continue;
            }
            const auto generation = generation_;
            if (changed_.wait_until(lock, std::min(deadline_, WatchClock::now() + kLookInterval)) ==
                std::cv_status::no_timeout)
                continue;
            if (!armed_ || generation != generation_)
                continue;
            giveBackWaits(lock);
            if (!armed_ || generation != generation_ || WatchClock::now() < deadline_)
                continue;
            const std::string name = name_;
            const double bound = boundSeconds_;
            const double givenBack = std::chrono::duration<double>(givenBack_).count();
            lock.unlock();
            bite(name, bound, givenBack);
        }
    }

    // Moves the deadline on by what the test waited for a processor since
    // the last look (read with the lock let go: the test arms and disarms
    // meanwhile), at most the time since that look.
    void giveBackWaits(std::unique_lock<std::mutex>& lock) {
        const bool rebase = std::exchange(rebase_, false);
        const auto generation = generation_;
        lock.unlock();
        if (rebase)
            waits_.rebase();
        const auto now = WatchClock::now();
        const auto waited = waits_.added();
        const auto since = now - std::exchange(lastLook_, now);
        lock.lock();
        if (rebase || generation != generation_)
            return;
        const auto most = toDuration(kMostStarvedBounds * bound_) - givenBack_;
        const auto given = std::max(WatchClock::duration::zero(),
                                    std::min({std::chrono::duration_cast<WatchClock::duration>(waited), since, most}));
        givenBack_ += given;
        deadline_ += given;
    }

    [[noreturn]] static void bite(const std::string& name, double bound, double givenBack) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", bound);
        char waited[96] = "";
        if (givenBack >= 0.5)
            std::snprintf(waited, sizeof waited, ", and %.0f s more given back for waiting for a processor", givenBack);
        writeError("\n[ WATCHDOG ] " + name + " ran past its bound of " + seconds + " s" + waited +
                   " (a hang?); every thread's stack follows\n");
        dumpAllStacks();
        writeError("[ WATCHDOG ] " + name + " FAILED: ran past its bound of " + std::string(seconds) + " s\n");
        std::abort();
    }

    const double bound_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool watching_ = false;
    std::string name_;
    WatchClock::time_point started_;
    WatchClock::time_point deadline_;
    double boundSeconds_ = 0;
    // The waits for a processor given back to the stretch armed.
    WatchClock::duration givenBack_{};
    bool rebase_ = false;
    // The watch's own (its thread alone reads and writes them).
    ProcessorWaits waits_;
    WatchClock::time_point lastLook_ = WatchClock::now();
    bool armed_ = false;
    uint64_t generation_ = 0;
};

std::string nameOf(const ::testing::TestInfo& test) {
    return std::string(test.test_suite_name()) + "." + test.name();
}

// What gtest tells of each stretch of the program, handed to the watch;
// gtest owns it.
class WatchdogListener : public ::testing::EmptyTestEventListener {
    void OnEnvironmentsSetUpStart(const ::testing::UnitTest&) override {
        Watchdog::shared().arm("the global environments' set-up");
    }
    void OnEnvironmentsSetUpEnd(const ::testing::UnitTest&) override { Watchdog::shared().disarm(); }
    void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
        Watchdog::shared().arm(std::string(suite.name()) + "'s suite set-up (SetUpTestSuite)");
    }
    void OnTestStart(const ::testing::TestInfo& test) override { Watchdog::shared().arm(nameOf(test)); }
    // What follows a test until the next one starts is its suite's, and after
    // the last test its suite's tear-down.
    void OnTestEnd(const ::testing::TestInfo& test) override {
        Watchdog::shared().arm(std::string(test.test_suite_name()) + "'s suite tear-down (TearDownTestSuite), after " +
                               nameOf(test));
    }
    void OnTestSuiteEnd(const ::testing::TestSuite&) override { Watchdog::shared().disarm(); }
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest&) override {
        Watchdog::shared().arm("the global environments' tear-down");
    }
    // Armed until the process is gone: a static destructor or an exit
    // handler that waits for ever is named too.
    void OnEnvironmentsTearDownEnd(const ::testing::UnitTest&) override {
        Watchdog::shared().arm("the program's end after its last test (static destructors, exit handlers)");
    }
};

// Joins the listeners before main runs; gtest keeps listeners appended
// before it is initialised.
const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new WatchdogListener);
    return true;
}();

} // namespace

void extendTestBound(double seconds) {
    Watchdog::shared().extend(seconds);
}

} // namespace testsupport
