// Several requests at once: 2,000 GETs of a 5-byte body from nginx on
// loopback with C of them outstanding at every moment (C = 1, 4, 6, 8, 16,
// 64), through a URL session, through the threaded floor (ThreadedFloor.h:
// a bare libcurl multi loop on a transfer thread of its own, each request
// posted to it and each completion told on the caller's thread, the least
// the session's one-owner design can do) and through a libcurl multi loop
// on one thread, all with the same limit of 6 connections per host, as a
// screen that asks for several things at once does.
//
// The session's side: its completions go to the caller's main queue, where
// each one starts the next request; the caller runs the main run loop until
// the last has come. The floor's: each completion starts the next request
// on the caller's thread too. The one-thread loop's: C easy handles kept,
// each taken off the multi handle when its exchange is done and added again
// for the next one. CPU of the whole process (nginx is a process of its
// own), the sides alternated round by round at each level; medians with
// their range, the ratios of the medians and the load beside them. CPU
// carries no goal: where the scheduler puts the threads changes it
// severalfold on a shared machine. The goals are read in the instructions
// of every thread (callgrind, common/InstructionCount.h: a run of 2,400
// requests less one of 400, each in a process of its own) against the
// floor at 1, 8 and 64 outstanding, and in the context switches per
// request against the floor's. Beside each level, what the session's extra waits over the
// one-thread loop cost at this machine's price of a wake-up (measured in
// the same run, common/WakeUpCost.h), and its own work beyond them.

#include "StaticServer.h"
#include "ThreadedFloor.h"
#include "common/InstructionCount.h"
#include "common/ProcessTiming.h"
#include "common/SummaryTable.h"
#include "common/WakeUpCost.h"
#include "platform/http/URLSession.h"
#include "platform/runloop/OperationQueue.h"
#include "platform/runloop/RunLoop.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

using namespace platform;

namespace {

constexpr int kRequests = 2000;
constexpr int kRounds = 7;
// The levels whose instructions are counted, and the runs' sizes (the
// difference leaves out start-up and connections).
constexpr int kCountedLevels[] = {1, 8, 64};
constexpr int kFewCounted = 400;
constexpr int kManyCounted = 2400;
// Counts per side at a level. When the exchanges end still moves a count a
// little (how many passes of the caller's loop a completion takes, which
// requests wait for one of the 6 connections): at 1 outstanding four single
// counts of one build ran 84,253-86,135 a request, so each side is counted
// five times at every level and the medians are compared. Both sides keep
// the waiting requests out of libcurl, which took each of them up again
// whenever any transfer moved, and swung a single count by tens of
// thousands of instructions.
constexpr int kCounts = 5;
constexpr double kInstructionGoal = 1.25;
constexpr double kSwitchGoal = 1.1;
constexpr long kConnectionsPerHost = 6;
constexpr int kLevels[] = {1, 4, 6, 8, 16, 64};
constexpr size_t kBodyBytes = 5;

struct RunCost {
    double cpuSeconds = 0;
    double wallSeconds = 0;
    double waits = 0;   // times a thread of the process blocked
    bool whole = false; // every request answered 200 with its whole body
};

template <typename Work> RunCost measured(Work work)
{
    const double cpu = bench::ownCpuSeconds();
    const double waits = bench::ownContextSwitches().voluntary;
    const auto wall = std::chrono::steady_clock::now();
    RunCost cost;
    cost.whole = work();
    cost.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    cost.cpuSeconds = bench::ownCpuSeconds() - cpu;
    cost.waits = bench::ownContextSwitches().voluntary - waits;
    return cost;
}

// Each completion on the main queue starts the next request until all have
// been started.
class RefillingDelegate : public URLSessionDelegate {
public:
    RefillingDelegate(std::string url, int total) : url_(std::move(url)), total_(total) {}

    void start(const std::shared_ptr<URLSession>& session)
    {
        ++started_;
        session->dataTask(URLRequest(url_))->resume();
    }
    void didReceiveData(const SessionPtr&, const TaskPtr&, const Data& data) override { bytes_ += data.size(); }
    void didCompleteWithError(const SessionPtr& session, const TaskPtr& task, const ErrorPtr& error) override
    {
        const auto response = task->response();
        if (error || !response || response->statusCode() != 200) {
            if (!failed_)
                firstFailure_ = error ? std::to_string(error->code()) + " " + error->localizedDescription()
                                      : "status " + std::to_string(response ? response->statusCode() : 0);
            failed_ = true;
        }
        ++completed_;
        if (started_ < total_)
            start(session);
        else if (done())
            RunLoop::main()->stop();
    }
    bool done() const { return completed_ >= total_; }
    bool whole() const { return !failed_ && bytes_ == kBodyBytes * size_t(total_); }
    const std::string& firstFailure() const { return firstFailure_; }

private:
    const std::string url_;
    const int total_;
    // On the main queue, the caller's thread, only.
    int started_ = 0;
    int completed_ = 0;
    size_t bytes_ = 0;
    bool failed_ = false;
    std::string firstFailure_;
};

URLSessionConfiguration uncachedConfiguration()
{
    auto configuration = URLSessionConfiguration::defaultConfiguration();
    configuration.setURLCache(nullptr);
    configuration.setRequestCachePolicy(URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    return configuration;
}

bool sessionRun(const std::string& url, int outstanding, int requests)
{
    auto delegate = std::make_shared<RefillingDelegate>(url, requests);
    auto session = URLSession::create(uncachedConfiguration(), delegate, OperationQueue::mainQueue());
    const auto mainLoop = RunLoop::main();
    // Started from the main queue, as the refills are.
    OperationQueue::mainQueue()->addOperation([&] {
        for (int i = 0; i < outstanding; ++i)
            delegate->start(session);
    });
    // Run as an application runs its main loop: until the last completion
    // stops it. A wait for a predicate would look at it every millisecond
    // as well, which under callgrind (a request lasting milliseconds there)
    // adds passes of the loop that neither a real run nor the floor's
    // caller, asleep in poll until woken, makes.
    mainLoop->runUntil(deadlineAfter(120));
    const bool whole = delegate->done() && delegate->whole();
    if (!delegate->firstFailure().empty())
        std::printf("session: %s\n", delegate->firstFailure().c_str());
    session->invalidateAndCancel();
    return whole;
}

size_t countBytes(char*, size_t size, size_t count, void* total)
{
    *static_cast<size_t*>(total) += size * count;
    return size * count;
}

// The yardstick: one thread, one multi handle, C easy handles kept and
// added again as each exchange ends.
bool multiLoopRun(const std::string& url, int outstanding, int requests)
{
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kConnectionsPerHost);
    size_t bytes = 0;
    std::vector<CURL*> handles;
    for (int i = 0; i < outstanding; ++i) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, countBytes);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bytes);
        curl_multi_add_handle(multi, easy);
        handles.push_back(easy);
    }
    int started = outstanding;
    int completed = 0;
    bool failed = false;
    while (completed < requests) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            failed = true;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* easy = message->easy_handle;
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            failed = failed || message->data.result != CURLE_OK || status != 200;
            ++completed;
            curl_multi_remove_handle(multi, easy);
            if (started < requests) {
                ++started;
                curl_multi_add_handle(multi, easy);
            }
        }
        if (completed < requests)
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (CURL* easy : handles)
        curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    return !failed && bytes == kBodyBytes * size_t(requests);
}

bool floorRun(const std::string& url, int outstanding, int requests)
{
    return bench::threadedFloorRun(url, outstanding, requests, kConnectionsPerHost, kBodyBytes);
}

enum class Side { Session, Floor, Loop };
constexpr Side kSides[] = {Side::Session, Side::Floor, Side::Loop};
constexpr const char* kSideNames[] = {"session", "floor", "loop"};

bool runSide(Side side, const std::string& url, int outstanding, int requests)
{
    switch (side) {
    case Side::Session: return sessionRun(url, outstanding, requests);
    case Side::Floor: return floorRun(url, outstanding, requests);
    case Side::Loop: break;
    }
    return multiLoopRun(url, outstanding, requests);
}

bench::Spread perRequest(const std::vector<double>& seconds)
{
    std::vector<double> micros;
    for (double value : seconds)
        micros.push_back(value * 1e6 / kRequests);
    return bench::spreadOf(micros);
}

struct SideFigures {
    std::vector<double> cpu, wall, waits, switches;
};

// Instructions per request of the session and of the floor at one level,
// each side counted in a process of its own under callgrind.
void countInstructions(const std::string& url, int outstanding, int& status)
{
    // Named by its path: under valgrind /proc/self/exe would be the tool.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<double> perRequest[2];
    for (int count = 0; count < kCounts; ++count) {
        for (const Side side : {Side::Session, Side::Floor}) {
            const auto instructions = bench::perUnitInstructions(
                [&](int requests) {
                    return std::vector<std::string>{self, "--count", kSideNames[int(side)],
                        std::to_string(outstanding), std::to_string(requests), url};
                },
                kFewCounted, kManyCounted);
            if (!instructions) {
                std::printf("C=%-3d instructions: a counted run failed\n", outstanding);
                status = 1;
                return;
            }
            perRequest[side == Side::Floor].push_back(*instructions);
        }
    }
    const bench::Spread session = bench::spreadOf(perRequest[0]), floor = bench::spreadOf(perRequest[1]);
    const double ratio = session.median / floor.median;
    std::printf("C=%-3d instructions per request, all threads (callgrind, %d less %d requests, median of %d "
                "counts per side): session %.0f (%.0f-%.0f), threaded floor %.0f (%.0f-%.0f) = %.2fx (goal <= "
                "%.2fx: %s); %s\n",
        outstanding, kManyCounted, kFewCounted, kCounts, session.median, session.least,
        session.most, floor.median, floor.least, floor.most, ratio, kInstructionGoal,
        ratio <= kInstructionGoal ? "met" : "not met", bench::machineLoad().c_str());
    bench::printRow({bench::formatted("HTTP: small GETs, %d outstanding, instructions per request (all threads)",
                         outstanding),
        bench::formatted("%.0f", session.median), bench::formatted("threaded floor %.0f", floor.median),
        bench::ratioText(ratio), bench::formatted("<= %.2fx", kInstructionGoal), bench::Compared::InProcessLoops});
}

// The three sides at each level, alternated round by round, with the
// figures printed; 1 when a request failed or a body did not arrive whole.
int measureLevels(const std::string& url, const std::vector<int>& levels)
{
    int status = 0;
    std::printf("%d GETs of %zu bytes with C outstanding, %d rounds per side alternated; %s at the start\n",
        kRequests, kBodyBytes, kRounds, bench::machineLoad().c_str());
    const bench::WakeUpCost wakeUp = bench::measureWakeUpCost();
    std::printf("%s\n", bench::describe(wakeUp).c_str());
    // Every side once untimed: connections, handles and the session's threads made.
    for (const Side side : kSides)
        if (!runSide(side, url, 6, kRequests))
            status = 1;
    for (int outstanding : levels) {
        SideFigures figures[3];
        for (int round = 0; round < kRounds; ++round) {
            // Which side goes first turns round by round, so that a change
            // of load falls on all of them.
            for (int turn = 0; turn < 3; ++turn) {
                const Side side = kSides[(turn + round) % 3];
                const bench::ContextSwitches before = bench::ownContextSwitches();
                const RunCost cost = measured([&] { return runSide(side, url, outstanding, kRequests); });
                const bench::ContextSwitches after = bench::ownContextSwitches();
                if (!cost.whole) {
                    std::printf("C=%d: a request failed or a body did not arrive whole (%s)\n", outstanding,
                        kSideNames[int(side)]);
                    status = 1;
                }
                SideFigures& figure = figures[int(side)];
                figure.cpu.push_back(cost.cpuSeconds);
                figure.wall.push_back(cost.wallSeconds);
                figure.waits.push_back(cost.waits);
                figure.switches.push_back(after.total() - before.total());
            }
        }
        const SideFigures& sessionF = figures[int(Side::Session)];
        const SideFigures& floorF = figures[int(Side::Floor)];
        const SideFigures& loopF = figures[int(Side::Loop)];
        const bench::Spread session = perRequest(sessionF.cpu), floor = perRequest(floorF.cpu),
                            loop = perRequest(loopF.cpu);
        const std::string load = bench::machineLoad();
        std::printf("C=%-3d CPU per request: session %.1f us (%.1f-%.1f), threaded floor %.1f us (%.1f-%.1f) = "
                    "%.2fx, one-thread loop %.1f us (%.1f-%.1f) = %.2fx (no goal: the load decides CPU); wall %.1f, "
                    "%.1f, %.1f us; %s\n",
            outstanding, session.median, session.least, session.most, floor.median, floor.least, floor.most,
            session.median / floor.median, loop.median, loop.least, loop.most, session.median / loop.median,
            perRequest(sessionF.wall).median, perRequest(floorF.wall).median, perRequest(loopF.wall).median,
            load.c_str());
        // The goal is read in every switch (waits and preemptions), as a
        // request's hand-offs show in both; the waits alone are printed beside.
        const double sessionWaits = bench::median(sessionF.waits) / kRequests;
        const double floorWaits = bench::median(floorF.waits) / kRequests;
        const double sessionSwitches = bench::median(sessionF.switches) / kRequests;
        const double floorSwitches = bench::median(floorF.switches) / kRequests;
        const double switchRatio = sessionSwitches / floorSwitches;
        std::printf("      context switches per request: session %.2f, threaded floor %.2f = %.2fx (goal <= %.2fx: "
                    "%s); of them waits %.2f against %.2f\n",
            sessionSwitches, floorSwitches, switchRatio, kSwitchGoal, switchRatio <= kSwitchGoal ? "met" : "not met",
            sessionWaits, floorWaits);
        std::printf("      session against the one-thread loop: %s\n",
            bench::handOffShare(session.median, sessionWaits, loop.median, bench::median(loopF.waits) / kRequests,
                wakeUp)
                .c_str());
        bench::printRow({bench::formatted("HTTP: %d small GETs, %d outstanding, CPU per request", kRequests,
                             outstanding),
            bench::formatted("%.3g us (%.3g-%.3g)", session.median, session.least, session.most),
            bench::formatted("threaded floor %.3g us (%.3g-%.3g)", floor.median, floor.least, floor.most),
            bench::ratioText(session.median / floor.median), "", bench::Compared::InProcessLoops});
        bench::printRow({bench::formatted("HTTP: %d small GETs, %d outstanding, context switches per request",
                             kRequests, outstanding),
            bench::formatted("%.2f", sessionSwitches), bench::formatted("threaded floor %.2f", floorSwitches),
            bench::ratioText(switchRatio), bench::formatted("<= %.2fx", kSwitchGoal), bench::Compared::InProcessLoops});
        if (std::find(std::begin(kCountedLevels), std::end(kCountedLevels), outstanding) != std::end(kCountedLevels)) {
            if (bench::instructionCountAvailable())
                countInstructions(url, outstanding, status);
            else
                std::printf("C=%-3d instructions: not counted, valgrind is not installed\n", outstanding);
        }
    }
    return status;
}

std::optional<Side> sideNamed(const std::string& name)
{
    for (const Side side : kSides)
        if (name == kSideNames[int(side)])
            return side;
    return std::nullopt;
}

// One side's run alone against a server already running, as the counted
// runs under callgrind make it: "--count SIDE LEVEL REQUESTS URL".
int countedRun(char** argv)
{
    const auto side = sideNamed(argv[2]);
    if (!side)
        return 2;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const bool whole = runSide(*side, argv[5], std::max(1, std::atoi(argv[3])), std::max(1, std::atoi(argv[4])));
    curl_global_cleanup();
    return whole ? 0 : 1;
}

} // namespace

// The levels of outstanding requests may be named on the command line (to
// profile one); all of them by default. "--profile session|floor|loop" runs
// that side alone instead, untimed, with nothing else in the process for a
// profiler to see (no wake-up price, no other side).
int main(int argc, char** argv)
{
    if (argc == 6 && std::string(argv[1]) == "--count")
        return countedRun(argv);
    std::vector<int> levels(std::begin(kLevels), std::end(kLevels));
    std::optional<Side> profiled;
    if (argc > 2 && std::string(argv[1]) == "--profile") {
        profiled = sideNamed(argv[2]);
        if (!profiled) {
            std::fprintf(stderr, "usage: bench_http_concurrent [--profile session|floor|loop] [LEVEL...]\n");
            return 2;
        }
        argv += 2;
        argc -= 2;
    }
    if (argc > 1) {
        levels.clear();
        for (int i = 1; i < argc; ++i)
            levels.push_back(std::max(1, std::atoi(argv[i])));
    }
    const auto scratch = std::filesystem::temp_directory_path() / ("http-concurrent-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch / "www");
    std::ofstream(scratch / "www" / "hello") << "hello";
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int status = 0;
    {
        bench::StaticServer server((scratch / "www").string(), (scratch / "nginx").string());
        if (!server.running()) {
            std::printf("no server: %s\n", server.failure().c_str());
            status = 1;
        } else {
            const std::string url = server.url("/hello");
            if (profiled) {
                for (int outstanding : levels)
                    for (int round = 0; round < kRounds; ++round)
                        status |= runSide(*profiled, url, outstanding, kRequests) ? 0 : 1;
            } else {
                status |= measureLevels(url, levels);
            }
        }
    }
    curl_global_cleanup();
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return status;
}
