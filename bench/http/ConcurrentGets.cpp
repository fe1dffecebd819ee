// Several requests at once: 2,000 GETs of a 5-byte body from nginx on
// loopback with C of them outstanding at every moment (C = 1, 4, 6, 8, 16,
// 64), through a URL session and through a libcurl multi loop on one thread
// with the same limit of 6 connections per host, as a screen that asks for
// several things at once does.
//
// The session's side: its completions go to the caller's main queue, where
// each one starts the next request; the caller runs the main run loop until
// the last has come. The loop's side: C easy handles kept, each taken off the
// multi handle when its exchange is done and added again for the next one.
// CPU of the whole process (nginx is a process of its own), both sides
// alternated round by round at each level; medians with their range, the
// ratio of the medians and the load beside it. Beside each level, what the
// session's extra waits cost at this machine's price of a wake-up (measured
// in the same run, common/WakeUpCost.h), and its own work beyond them.

#include "StaticServer.h"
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
#include <vector>

using namespace platform;

namespace {

constexpr int kRequests = 2000;
constexpr int kRounds = 7;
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

bool sessionRun(const std::string& url, int outstanding)
{
    auto delegate = std::make_shared<RefillingDelegate>(url, kRequests);
    auto session = URLSession::create(uncachedConfiguration(), delegate, OperationQueue::mainQueue());
    const auto mainLoop = RunLoop::main();
    // Started from the main queue, as the refills are.
    OperationQueue::mainQueue()->addOperation([&] {
        for (int i = 0; i < outstanding; ++i)
            delegate->start(session);
    });
    mainLoop->runUntil([&] { return delegate->done(); }, 120);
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
bool multiLoopRun(const std::string& url, int outstanding)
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
    while (completed < kRequests) {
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
            if (started < kRequests) {
                ++started;
                curl_multi_add_handle(multi, easy);
            }
        }
        if (completed < kRequests)
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (CURL* easy : handles)
        curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    return !failed && bytes == kBodyBytes * size_t(kRequests);
}

bench::Spread perRequest(const std::vector<double>& seconds)
{
    std::vector<double> micros;
    for (double value : seconds)
        micros.push_back(value * 1e6 / kRequests);
    return bench::spreadOf(micros);
}

// Both sides at each level, alternated round by round, with the figures
// printed; 1 when a request failed or a body did not arrive whole.
int measureLevels(const std::string& url, const std::vector<int>& levels)
{
    int status = 0;
    std::printf("%d GETs of %zu bytes with C outstanding, %d rounds per side alternated; %s at the start\n",
        kRequests, kBodyBytes, kRounds, bench::machineLoad().c_str());
    const bench::WakeUpCost wakeUp = bench::measureWakeUpCost();
    std::printf("%s\n", bench::describe(wakeUp).c_str());
    // Both sides once untimed: connections, handles and the session's threads made.
    if (!sessionRun(url, 6) || !multiLoopRun(url, 6))
        status = 1;
    for (int outstanding : levels) {
        std::vector<double> sessionCpu, loopCpu, sessionWall, loopWall, sessionWaits, loopWaits;
        for (int round = 0; round < kRounds; ++round) {
            // Which side goes first alternates, so that a change of
            // load falls on both.
            for (int side = 0; side < 2; ++side) {
                const bool session = (side + round) % 2 == 0;
                const RunCost cost = measured([&] {
                    return session ? sessionRun(url, outstanding) : multiLoopRun(url, outstanding);
                });
                if (!cost.whole) {
                    std::printf("C=%d: a request failed or a body did not arrive whole (%s)\n", outstanding,
                        session ? "session" : "multi loop");
                    status = 1;
                }
                (session ? sessionCpu : loopCpu).push_back(cost.cpuSeconds);
                (session ? sessionWall : loopWall).push_back(cost.wallSeconds);
                (session ? sessionWaits : loopWaits).push_back(cost.waits);
            }
        }
        const bench::Spread session = perRequest(sessionCpu), loop = perRequest(loopCpu);
        const bench::Spread sessionW = perRequest(sessionWall), loopW = perRequest(loopWall);
        const std::string load = bench::machineLoad();
        std::printf("C=%-3d CPU per request: session %.1f us (%.1f-%.1f), multi loop %.1f us (%.1f-%.1f) = "
                    "%.2fx (goal <= 1.5x); wall %.1f us against %.1f us; %s\n",
            outstanding, session.median, session.least, session.most, loop.median, loop.least, loop.most,
            session.median / loop.median, sessionW.median, loopW.median, load.c_str());
        std::printf("      session: %s\n",
            bench::handOffShare(session.median, bench::median(sessionWaits) / kRequests, loop.median,
                bench::median(loopWaits) / kRequests, wakeUp)
                .c_str());
        bench::printRow({bench::formatted("HTTP: %d small GETs, %d outstanding, CPU per request", kRequests,
                             outstanding),
            bench::formatted("%.3g us (%.3g-%.3g)", session.median, session.least, session.most),
            bench::formatted("libcurl multi loop, 6 per host %.3g us (%.3g-%.3g)", loop.median, loop.least,
                loop.most),
            bench::ratioText(session.median / loop.median), "<= 1.5x", bench::Compared::InProcessLoops});
    }
    return status;
}

} // namespace

// The levels of outstanding requests may be named on the command line (to
// profile one); all of them by default. "--profile session" or "--profile
// loop" runs that side alone instead, untimed, with nothing else in the
// process for a profiler to see (no wake-up price, no other side).
int main(int argc, char** argv)
{
    std::vector<int> levels(std::begin(kLevels), std::end(kLevels));
    std::string profiled;
    if (argc > 2 && std::string(argv[1]) == "--profile") {
        profiled = argv[2];
        if (profiled != "session" && profiled != "loop") {
            std::fprintf(stderr, "usage: bench_http_concurrent [--profile session|loop] [LEVEL...]\n");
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
            if (!profiled.empty()) {
                const auto side = profiled == "session" ? sessionRun : multiLoopRun;
                for (int outstanding : levels)
                    for (int round = 0; round < kRounds; ++round)
                        status |= side(url, outstanding) ? 0 : 1;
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
