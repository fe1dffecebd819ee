// How long a GET takes right after a request of the same session was
// abandoned while it connected, against the same GET with nothing abandoned
// before it. The abandoned request goes to a loopback listener that never
// accepts (its backlog filled) and is cancelled 50 ms into its connect; the
// GET goes to nginx, which answers at once. A GET whose socket the transfer
// thread failed to watch would wait out its time-out (a minute) instead.
// Rounds of several pairs, each pair on a new session (new connections);
// wall time from resume to completion on the delegate queue, the slowest and
// the median of all, with the machine's load.

#include "StaticServer.h"
#include "common/MachineLoad.h"
#include "common/SummaryTable.h"
#include "platform/http/URLSession.h"
#include "servers/UnansweringListener.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace platform;

namespace {

constexpr int kRounds = 10;
constexpr int kPairsPerRound = 10;
constexpr auto kIntoConnect = std::chrono::milliseconds(50);
constexpr auto kLongestWait = std::chrono::seconds(90);

// Remembers which tasks completed (held, so that no other task takes the
// address of one that went); a waiter asks for one.
class CompletionDelegate : public URLSessionDelegate {
public:
    void didCompleteWithError(const SessionPtr&, const TaskPtr& task, const ErrorPtr&) override {
        {
            std::lock_guard lock(mutex_);
            completed_.insert(task);
        }
        done_.notify_all();
    }
    bool waitFor(const TaskPtr& task) {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, kLongestWait, [&] { return completed_.contains(task); });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::set<TaskPtr> completed_;
};

URLSessionConfiguration uncachedConfiguration() {
    auto configuration = URLSessionConfiguration::defaultConfiguration();
    configuration.setURLCache(nullptr);
    configuration.setRequestCachePolicy(URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    return configuration;
}

// Milliseconds from resume to completion of one GET on a new session, after
// abandoning a connect to the listener first when one is given; negative
// when the GET failed or never completed.
double timedGet(const std::string& url, const testing_support::UnansweringListener* abandonFirst) {
    auto delegate = std::make_shared<CompletionDelegate>();
    auto session = URLSession::create(uncachedConfiguration(), delegate);
    if (abandonFirst) {
        auto stuck = session->dataTask(URLRequest(abandonFirst->url()));
        stuck->resume();
        std::this_thread::sleep_for(kIntoConnect);
        stuck->cancel();
    }
    auto task = session->dataTask(URLRequest(url));
    const auto start = std::chrono::steady_clock::now();
    task->resume();
    const bool completed = delegate->waitFor(task);
    const double millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const bool answered = completed && !task->error();
    session->invalidateAndCancel();
    return answered ? millis : -1;
}

struct Figures {
    double median = 0;
    double slowest = 0;
    int failed = 0;
};

Figures measure(const std::string& url, const testing_support::UnansweringListener* abandonFirst, bool printRounds) {
    std::vector<double> all;
    Figures figures;
    for (int round = 0; round < kRounds; ++round) {
        double slowestOfRound = 0;
        for (int pair = 0; pair < kPairsPerRound; ++pair) {
            const double millis = timedGet(url, abandonFirst);
            if (millis < 0) {
                ++figures.failed;
                continue;
            }
            all.push_back(millis);
            slowestOfRound = std::max(slowestOfRound, millis);
        }
        if (printRounds) std::printf("  round %d: slowest GET %.2f ms\n", round + 1, slowestOfRound);
    }
    if (all.empty()) return figures;
    std::sort(all.begin(), all.end());
    figures.median = all[all.size() / 2];
    figures.slowest = all.back();
    return figures;
}

} // namespace

int main() {
    const auto scratch = std::filesystem::temp_directory_path() / ("http-abandoned-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch / "www");
    std::ofstream(scratch / "www" / "hello") << "hello";
    int status = 0;
    {
        bench::StaticServer server((scratch / "www").string(), (scratch / "nginx").string());
        testing_support::UnansweringListener listener;
        if (!server.running() || !listener.ready()) {
            std::printf("no server: %s\n", server.running() ? "the listener's backlog did not fill" : server.failure().c_str());
            status = 1;
        } else {
            const std::string url = server.url("/hello");
            std::printf("GET after a connect abandoned %lld ms in, %d rounds of %d:\n", static_cast<long long>(kIntoConnect.count()),
                        kRounds, kPairsPerRound);
            const Figures abandoned = measure(url, &listener, true);
            const Figures plain = measure(url, nullptr, false);
            std::printf("after an abandoned connect: median %.2f ms, slowest %.2f ms, %d failed\n", abandoned.median,
                        abandoned.slowest, abandoned.failed);
            std::printf("nothing abandoned before:   median %.2f ms, slowest %.2f ms, %d failed\n", plain.median, plain.slowest,
                        plain.failed);
            std::printf("%s\n", bench::machineLoad().c_str());
            if (abandoned.failed || plain.failed) status = 1;
            bench::printRow({"HTTP: GET after a connect abandoned 50 ms in, slowest of 100",
                             bench::formatted("%.2f ms", abandoned.slowest),
                             bench::formatted("nothing abandoned %.2f ms", plain.slowest),
                             bench::ratioText(plain.slowest > 0 ? abandoned.slowest / plain.slowest : 0), "< 500 ms",
                             bench::Compared::InProcessLoops});
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return status;
}
