// URL sessions against libcurl and the curl tool on loopback, in the same run,
// against one static server (nginx, a process of its own, so that neither
// side pays for it), like with like:
//   - in-process loops: small GETs one after another over one kept-alive
//     connection, and one 100 MB body into memory, through the session and
//     through a plain libcurl loop (one easy handle, the body counted);
//   - whole processes: the same small GETs by the project's command
//     (http_fetch, one session) against the curl tool (one process, many
//     URLs from a config file), and one 100 MB download to a file by each
//     (`http_fetch download` against `curl -o FILE`).
// Every run checks what arrived. In-process CPU is the whole process's (every
// thread of the session); a command's is its reaped process's (its children
// too). Each figure is the median of several repetitions; ratios come last,
// with the machine's load.

#include "StaticServer.h"
#include "common/ProcessTiming.h"
#include "common/RecordingReporter.h"
#include "common/SummaryTable.h"
#include "common/ThreadSwitches.h"
#include "common/WakeUpCost.h"
#include "platform/http/URLSession.h"
#include "platform/runloop/OperationQueue.h"
#include "platform/runloop/RunLoop.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;

namespace {

constexpr int kSmallGets = 200;
constexpr int64_t kLargeBody = 100'000'000;
constexpr int kRepetitions = 7;

struct Fixture {
    std::filesystem::path scratch = std::filesystem::temp_directory_path() / ("http-bench-" + std::to_string(::getpid()));
    bool ready = prepare();
    bench::StaticServer server{(scratch / "www").string(), (scratch / "nginx").string()};

    bool prepare() const {
        std::filesystem::create_directories(scratch / "www");
        std::ofstream(scratch / "www" / "hello") << "hello";
        std::ofstream large(scratch / "www" / "large", std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = char('a' + i % 26);
        for (int64_t written = 0; written < kLargeBody; written += int64_t(block.size()))
            large.write(block.data(), std::streamsize(std::min<int64_t>(int64_t(block.size()), kLargeBody - written)));
        return bool(large);
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

bool serverReady(benchmark::State& state) {
    if (fixture().ready && fixture().server.running())
        return true;
    state.SkipWithError(("no server: " + fixture().server.failure()).c_str());
    return false;
}

// Counts bytes and completions; the benchmark waits for the last one.
class CountingDelegate : public URLSessionDelegate {
public:
    void didReceiveData(const SessionPtr&, const TaskPtr&, const Data& data) override { bytes += data.size(); }
    void didCompleteWithError(const SessionPtr&, const TaskPtr&, const ErrorPtr& error) override {
        {
            std::lock_guard lock(mutex);
            failed = failed || error;
            ++completed;
        }
        // Outside the lock: the woken waiter does not block again on it.
        done.notify_all();
    }
    void waitFor(int count) {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return completed >= count; });
    }
    bool hasCompleted(int count) {
        std::lock_guard lock(mutex);
        return completed >= count;
    }

    std::mutex mutex;
    std::condition_variable done;
    int completed = 0;
    bool failed = false;
    size_t bytes = 0; // on the delegate queue only
};

// Every request goes to the server, as the yardstick's do: no response cache
// may answer a repeated GET.
URLSessionConfiguration uncachedConfiguration() {
    auto configuration = URLSessionConfiguration::defaultConfiguration();
    configuration.setURLCache(nullptr);
    configuration.setRequestCachePolicy(URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    return configuration;
}

struct Session {
    explicit Session(std::shared_ptr<OperationQueue> delegateQueue = nullptr)
        : session(URLSession::create(uncachedConfiguration(), delegate, std::move(delegateQueue))) {}
    ~Session() { session->invalidateAndCancel(); }
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    std::shared_ptr<URLSession> session;
};

// The yardstick: one easy handle reused, the body counted as it comes.
struct PlainCurl {
    CURL* easy = curl_easy_init();
    size_t bytes = 0;
    PlainCurl() {
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void* self) {
            static_cast<PlainCurl*>(self)->bytes += size * count;
            return size * count;
        });
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    }
    virtual ~PlainCurl() { curl_easy_cleanup(easy); }
    bool get(const std::string& url) {
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        long status = 0;
        return perform() == CURLE_OK && curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
               status == 200;
    }
    virtual CURLcode perform() { return curl_easy_perform(easy); }
};

// The same handle driven through a multi handle, as the session's transfer
// thread drives its exchanges: added, performed and polled until it is done,
// then taken off (its connection stays in the multi handle's cache).
struct PlainCurlMulti : PlainCurl {
    CURLM* multi = curl_multi_init();
    ~PlainCurlMulti() { curl_multi_cleanup(multi); }
    CURLcode perform() override {
        curl_multi_add_handle(multi, easy);
        int running = 1;
        while (running > 0 && curl_multi_perform(multi, &running) == CURLM_OK)
            if (running > 0)
                curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        CURLcode result = CURLE_FAILED_INIT;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued))
            if (message->msg == CURLMSG_DONE)
                result = message->data.result;
        curl_multi_remove_handle(multi, easy);
        return result;
    }
};

// The multi loop with the hand-offs the session's design makes: a thread of
// its own owns the multi handle and sleeps in its poll; the caller hands it
// each request (a command under a lock, then a wake-up of the poll) and
// sleeps until it is told the exchange is done. Three sleeps per request, as
// the session's on the caller's main queue: the caller's, and the transfer
// thread's for the command and for the answer. Relayed, the transfer thread
// tells a third thread, which tells the caller, as a session's delegate queue
// of its own does (a pool worker runs the events and wakes the caller): four
// sleeps per request.
template <bool Relayed>
class ThreadedCurlMulti : PlainCurl {
public:
    using PlainCurl::bytes;
    ThreadedCurlMulti() : thread_([this] { run(); }) {
        if (Relayed)
            relay_ = std::thread([this] { relay(); });
    }
    ~ThreadedCurlMulti() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        curl_multi_wakeup(multi_);
        relayCalled_.notify_one();
        thread_.join();
        if (relay_.joinable())
            relay_.join();
        curl_multi_cleanup(multi_);
    }
    bool get(const std::string& url) {
        {
            std::lock_guard lock(mutex_);
            url_ = url;
            state_ = State::Asked;
        }
        curl_multi_wakeup(multi_);
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return state_ == State::Done; });
        return result_ == CURLE_OK && status_ == 200;
    }

private:
    enum class State { Idle, Asked, Running, Finished, Done };
    void run() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_)
                    return;
                if (state_ == State::Asked) {
                    curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
                    curl_multi_add_handle(multi_, easy);
                    state_ = State::Running;
                }
            }
            int running = 0;
            curl_multi_perform(multi_, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                long status = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                curl_multi_remove_handle(multi_, easy);
                {
                    std::lock_guard lock(mutex_);
                    result_ = message->data.result;
                    status_ = status;
                    state_ = Relayed ? State::Finished : State::Done;
                }
                (Relayed ? relayCalled_ : done_).notify_one();
            }
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }
    void relay() {
        std::unique_lock lock(mutex_);
        for (;;) {
            relayCalled_.wait(lock, [&] { return stopping_ || state_ == State::Finished; });
            if (stopping_)
                return;
            state_ = State::Done;
            done_.notify_one();
        }
    }

    CURLM* multi_ = curl_multi_init();
    std::mutex mutex_;
    std::condition_variable done_;
    std::condition_variable relayCalled_;
    std::string url_;
    State state_ = State::Idle;
    CURLcode result_ = CURLE_OK;
    long status_ = 0;
    bool stopping_ = false;
    std::thread relay_;
    std::thread thread_; // last: it starts once every member above is made
};

// Wall, CPU and context switches (whole process) per unit over the
// benchmark's iterations.
class Costs {
public:
    void start() {
        wall_ = std::chrono::steady_clock::now();
        cpu_ = bench::ownCpuSeconds();
        switches_ = bench::ownContextSwitches();
    }
    void stop() {
        wallTotal_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
        cpuTotal_ += bench::ownCpuSeconds() - cpu_;
        const bench::ContextSwitches now = bench::ownContextSwitches();
        voluntaryTotal_ += now.voluntary - switches_.voluntary;
        involuntaryTotal_ += now.involuntary - switches_.involuntary;
        measuredSwitches_ = true;
    }
    void add(const bench::ProcessCost& cost) {
        wallTotal_ += cost.wallSeconds;
        cpuTotal_ += cost.cpuSeconds;
    }
    // Counters in microseconds per request, or nanoseconds per byte; context
    // switches per unit for in-process loops.
    void report(benchmark::State& state, double units, const char* unit, double scale) const {
        state.counters[std::string("wall_") + unit] = scale * wallTotal_ / units;
        state.counters[std::string("cpu_") + unit] = scale * cpuTotal_ / units;
        if (!measuredSwitches_)
            return;
        state.counters["switches_per_unit"] = (voluntaryTotal_ + involuntaryTotal_) / units;
        state.counters["voluntary_switches_per_unit"] = voluntaryTotal_ / units;
    }

private:
    std::chrono::steady_clock::time_point wall_;
    double cpu_ = 0, wallTotal_ = 0, cpuTotal_ = 0;
    bench::ContextSwitches switches_;
    double voluntaryTotal_ = 0, involuntaryTotal_ = 0;
    bool measuredSwitches_ = false;
};

template <typename Loop>
void libcurlSmallGets(benchmark::State& state) {
    if (!serverReady(state))
        return;
    Loop curl;
    const std::string url = fixture().server.url("/hello");
    Costs costs;
    for (auto _ : state) {
        costs.start();
        for (int i = 0; i < kSmallGets; ++i)
            if (!curl.get(url))
                state.SkipWithError("a request failed");
        costs.stop();
    }
    if (curl.bytes != size_t(5 * kSmallGets * state.iterations()))
        state.SkipWithError("the bodies did not arrive whole");
    costs.report(state, double(kSmallGets * state.iterations()), "us_per_request", 1e6);
}

void BM_LibcurlSmallGets(benchmark::State& state) { libcurlSmallGets<PlainCurl>(state); }
void BM_LibcurlMultiSmallGets(benchmark::State& state) { libcurlSmallGets<PlainCurlMulti>(state); }
void BM_LibcurlThreadedMultiSmallGets(benchmark::State& state) { libcurlSmallGets<ThreadedCurlMulti<false>>(state); }
void BM_LibcurlRelayedMultiSmallGets(benchmark::State& state) { libcurlSmallGets<ThreadedCurlMulti<true>>(state); }

// The session's side of the small GETs: one request at a time, the caller
// waiting for its completion in the given way; wall, CPU and context
// switches of the whole process, and the switches thread by thread.
template <typename Wait>
void sessionSmallGets(benchmark::State& state, std::shared_ptr<OperationQueue> delegateQueue, Wait waitFor) {
    if (!serverReady(state))
        return;
    Session s(std::move(delegateQueue));
    const std::string url = fixture().server.url("/hello");
    int expected = 0;
    Costs costs;
    std::map<std::string, bench::ThreadSwitchCount> byThread;
    for (auto _ : state) {
        const bench::ThreadSwitchCounts before = bench::ownThreadSwitches();
        costs.start();
        for (int i = 0; i < kSmallGets; ++i) {
            s.session->dataTask(URLRequest(url))->resume();
            waitFor(*s.delegate, ++expected);
        }
        costs.stop();
        for (const auto& [name, count] : bench::switchesByName(before, bench::ownThreadSwitches(), 1)) {
            byThread[name].voluntary += count.voluntary;
            byThread[name].involuntary += count.involuntary;
        }
    }
    if (s.delegate->failed || s.delegate->bytes != size_t(5 * expected))
        state.SkipWithError("a request failed or a body did not arrive whole");
    const double requests = double(kSmallGets * state.iterations());
    costs.report(state, requests, "us_per_request", 1e6);
    // Where the switches come from: waits and preemptions per request of the
    // caller, the transfer thread and the delegate queue's pool workers.
    for (const auto& [name, count] : byThread) {
        state.counters[name + "_waits"] = count.voluntary / requests;
        state.counters[name + "_preempted"] = count.involuntary / requests;
    }
}

// The delegate on a queue of its own (the session's default): a pool worker
// runs the events and wakes the caller, who waits on a condition.
void BM_SessionSmallGets(benchmark::State& state) {
    sessionSmallGets(state, nullptr, [](CountingDelegate& delegate, int count) { delegate.waitFor(count); });
}

// The caller as the delegate queue's own thread, as an application's main
// thread is: the session tells the main operation queue, and the caller runs
// the main run loop until the completion has run there. The hop to a pool
// worker and its hop back are gone; the events still run on their queue,
// never on the transfer thread.
void BM_SessionSmallGetsOnMainQueue(benchmark::State& state) {
    const auto mainLoop = RunLoop::main();
    sessionSmallGets(state, OperationQueue::mainQueue(), [&mainLoop](CountingDelegate& delegate, int count) {
        mainLoop->runUntil([&] { return delegate.hasCompleted(count); }, 60);
    });
}

void BM_CurlToolSmallGets(benchmark::State& state) {
    if (!serverReady(state))
        return;
    const std::string config = (fixture().scratch / "small-gets.cfg").string();
    {
        std::ofstream out(config);
        for (int i = 0; i < kSmallGets; ++i)
            out << "url = \"" << fixture().server.url("/hello") << "\"\noutput = \"/dev/null\"\n";
    }
    Costs costs;
    for (auto _ : state) {
        const auto cost = bench::runProcess({"curl", "-s", "-f", "-K", config});
        if (!cost.succeeded)
            state.SkipWithError("curl failed");
        state.SetIterationTime(cost.wallSeconds);
        costs.add(cost);
    }
    costs.report(state, double(kSmallGets * state.iterations()), "us_per_request", 1e6);
}

// The project's command doing the same GETs as the curl tool, as a whole process.
void BM_FetchCommandSmallGets(benchmark::State& state) {
    if (!serverReady(state))
        return;
    Costs costs;
    for (auto _ : state) {
        const auto cost =
            bench::runProcess({HTTP_FETCH_PATH, "get", std::to_string(kSmallGets), fixture().server.url("/hello")});
        if (!cost.succeeded)
            state.SkipWithError("http_fetch failed");
        state.SetIterationTime(cost.wallSeconds);
        costs.add(cost);
    }
    costs.report(state, double(kSmallGets * state.iterations()), "us_per_request", 1e6);
}

void BM_LibcurlLargeBody(benchmark::State& state) {
    if (!serverReady(state))
        return;
    PlainCurl curl;
    const std::string url = fixture().server.url("/large");
    Costs costs;
    for (auto _ : state) {
        curl.bytes = 0;
        costs.start();
        const bool ok = curl.get(url);
        costs.stop();
        if (!ok || curl.bytes != size_t(kLargeBody))
            state.SkipWithError("the body did not arrive whole");
    }
    costs.report(state, double(kLargeBody * state.iterations()), "ns_per_byte", 1e9);
}

void BM_SessionLargeBodyInMemory(benchmark::State& state) {
    if (!serverReady(state))
        return;
    Session s;
    const std::string url = fixture().server.url("/large");
    int expected = 0;
    Costs costs;
    for (auto _ : state) {
        costs.start();
        auto task = s.session->dataTask(URLRequest(url));
        task->setMaximumResponseBodyBytes(kLargeBody); // above the session's default bound
        task->resume();
        s.delegate->waitFor(++expected);
        costs.stop();
    }
    if (s.delegate->failed || s.delegate->bytes != size_t(kLargeBody) * size_t(expected))
        state.SkipWithError("the body did not arrive whole");
    costs.report(state, double(kLargeBody * state.iterations()), "ns_per_byte", 1e9);
}

// The project's command downloading the body to a file, as a whole process
// (the session removes its file once the delegate has seen it).
void BM_FetchCommandDownload(benchmark::State& state) {
    if (!serverReady(state))
        return;
    Costs costs;
    for (auto _ : state) {
        const auto cost = bench::runProcess({HTTP_FETCH_PATH, "download", fixture().server.url("/large")});
        if (!cost.succeeded)
            state.SkipWithError("http_fetch failed");
        state.SetIterationTime(cost.wallSeconds);
        costs.add(cost);
    }
    costs.report(state, double(kLargeBody * state.iterations()), "ns_per_byte", 1e9);
}

void BM_CurlToolLargeDownload(benchmark::State& state) {
    if (!serverReady(state))
        return;
    const std::string file = (fixture().scratch / "curl-download").string();
    Costs costs;
    for (auto _ : state) {
        auto cost = bench::runProcess({"curl", "-s", "-f", "-o", file, fixture().server.url("/large")});
        std::error_code error;
        if (!cost.succeeded || std::filesystem::file_size(file, error) != uint64_t(kLargeBody))
            state.SkipWithError("curl failed or its file is not whole");
        // The session removes its download file once the delegate has seen
        // it: curl's side pays for removing its file too.
        const double before = bench::ownCpuSeconds();
        std::filesystem::remove(file, error);
        cost.cpuSeconds += bench::ownCpuSeconds() - before;
        state.SetIterationTime(cost.wallSeconds);
        costs.add(cost);
    }
    costs.report(state, double(kLargeBody * state.iterations()), "ns_per_byte", 1e9);
}

} // namespace

#define WT_MEDIAN_OF_RUNS ->Repetitions(kRepetitions)->ReportAggregatesOnly(true)
BENCHMARK(BM_LibcurlSmallGets)->Unit(benchmark::kMillisecond)->UseRealTime() WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_LibcurlMultiSmallGets)->Unit(benchmark::kMillisecond)->UseRealTime() WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_LibcurlThreadedMultiSmallGets)->Unit(benchmark::kMillisecond)->UseRealTime() WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_LibcurlRelayedMultiSmallGets)->Unit(benchmark::kMillisecond)->UseRealTime() WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_SessionSmallGets)->Unit(benchmark::kMillisecond)->UseRealTime() WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_SessionSmallGetsOnMainQueue)->Unit(benchmark::kMillisecond)->UseRealTime() WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_FetchCommandSmallGets)->Unit(benchmark::kMillisecond)->UseManualTime() WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_CurlToolSmallGets)->Unit(benchmark::kMillisecond)->UseManualTime() WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_LibcurlLargeBody)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_SessionLargeBodyInMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_FetchCommandDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_CurlToolLargeDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1) WT_MEDIAN_OF_RUNS;

int main(int argc, char** argv) {
    // Repetitions in a random order across the benchmarks: a change of the
    // machine's load falls on the session and on its yardstick alike. A
    // flag given on the command line comes after, and wins.
    std::vector<char*> arguments(argv, argv + argc);
    char interleaved[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleaved);
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::printf("%s at the start\n", bench::machineLoad().c_str());
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct Comparison {
        std::string name;
        std::string yardstick;
        std::string counter;
        std::string unit;
        std::string work;
        std::string peer;
        std::string goal;
        bench::Compared compared;
    };
    // The small GETs for each way of taking the delegate's events, against
    // libcurl loops doing the same requests, two yardsticks side by side.
    // The goals (CPU, wall, and the main queue's switches) are read against
    // the plain one-thread multi loop: what a caller would pay without the
    // session. Beside it, the equal loop with the session's own hand-offs
    // (one thread owns every socket; callers post to it and sleep until
    // told; delegate events run on their queue): the multi loop on a thread
    // of its own, three sleeps per request, for the caller's main queue; the
    // same loop telling the caller through a third thread, four sleeps, for a
    // delegate queue of its own. That one doubles the loop's CPU and swings
    // more with the load than the session does, so it carries no goal. The
    // easy loop is shown too.
    struct Yardstick {
        const char* name;
        const char* label;
    };
    const Yardstick multiLoop{"BM_LibcurlMultiSmallGets", "libcurl multi loop"};
    const Yardstick threadedLoop{"BM_LibcurlThreadedMultiSmallGets", "libcurl multi loop on a thread"};
    const Yardstick relayedLoop{"BM_LibcurlRelayedMultiSmallGets", "libcurl multi loop on a thread, relayed"};
    const Yardstick easyLoop{"BM_LibcurlSmallGets", "libcurl easy loop"};
    struct SessionKind {
        const char* name;
        const char* label;
        Yardstick equalLoop;
        const char* switchGoal;
    };
    // The switch goal is the main queue's: a delegate queue of its own adds
    // the pool worker's wait by design.
    const SessionKind sessionKinds[] = {
        {"BM_SessionSmallGets", "small GET", relayedLoop, ""},
        {"BM_SessionSmallGetsOnMainQueue", "small GET, caller's main queue", threadedLoop, "<= 3 per request"},
    };
    std::vector<Comparison> comparisons;
    for (const SessionKind& kind : sessionKinds) {
        const std::string label = kind.label;
        const auto row = [&](const Yardstick& yardstick, const char* counter, const char* unit, const char* what,
                             const char* goal) {
            comparisons.push_back({kind.name, yardstick.name, counter, unit, label + ", " + what, yardstick.label, goal,
                                   bench::Compared::InProcessLoops});
        };
        row(multiLoop, "wall_us_per_request", "us", "wall per request", "<= 1.5x");
        row(kind.equalLoop, "wall_us_per_request", "us", "wall per request", "");
        row(multiLoop, "cpu_us_per_request", "us", "CPU per request", "<= 1.5x");
        row(kind.equalLoop, "cpu_us_per_request", "us", "CPU per request", "");
        row(easyLoop, "cpu_us_per_request", "us", "CPU per request", "");
        row(multiLoop, "switches_per_unit", "", "context switches per request", kind.switchGoal);
        row(kind.equalLoop, "switches_per_unit", "", "context switches per request", "");
        row(multiLoop, "voluntary_switches_per_unit", "", "threads blocking per request", "");
    }
    comparisons.insert(comparisons.end(), {
        {"BM_FetchCommandSmallGets", "BM_CurlToolSmallGets", "wall_us_per_request", "us",
         "small GET, wall per request (http_fetch)", "curl -K", "", bench::Compared::WholeProcesses},
        {"BM_FetchCommandSmallGets", "BM_CurlToolSmallGets", "cpu_us_per_request", "us",
         "small GET, CPU per request (http_fetch)", "curl -K", "", bench::Compared::WholeProcesses},
        {"BM_SessionLargeBodyInMemory", "BM_LibcurlLargeBody", "cpu_ns_per_byte", "ns", "100 MB into memory, CPU per byte",
         "libcurl loop", "", bench::Compared::InProcessLoops},
        {"BM_FetchCommandDownload", "BM_CurlToolLargeDownload", "cpu_ns_per_byte", "ns",
         "100 MB to a file, CPU per byte (http_fetch)", "curl -o", "<= 1.15x", bench::Compared::WholeProcesses},
    });
    std::printf("\nMedians of %d repetitions, ratios within this run; %s at the end:\n", kRepetitions,
                bench::machineLoad().c_str());
    for (const Comparison& comparison : comparisons) {
        const double value = reporter.counter(comparison.name, comparison.counter);
        const double base = reporter.counter(comparison.yardstick, comparison.counter);
        if (value <= 0 || base <= 0)
            continue;
        std::printf("  %-52s %9.3f vs %s %9.3f = %5.2fx %s\n", comparison.work.c_str(), value, comparison.peer.c_str(),
                    base, value / base, comparison.goal.c_str());
        bench::printRow({"HTTP: " + comparison.work, bench::formatted("%.3g %s", value, comparison.unit.c_str()),
                         bench::formatted("%s %.3g %s", comparison.peer.c_str(), base, comparison.unit.c_str()),
                         bench::ratioText(value / base), comparison.goal, comparison.compared});
    }
    // The session's switches thread by thread: the caller's wait, the
    // transfer thread's (woken for the request and for its answer) and the
    // delegate queue's pool worker's (none when the caller's main queue
    // takes the events).
    for (const SessionKind& kind : sessionKinds) {
        std::printf("  %s, context switches per request by thread (waits + preemptions):", kind.label);
        for (const char* thread : {"caller", "http-worker", "dispatch-worker"}) {
            const double waits = reporter.counter(kind.name, std::string(thread) + "_waits");
            const double preempted = reporter.counter(kind.name, std::string(thread) + "_preempted");
            std::printf(" %s %.2f + %.2f;", thread, waits, preempted);
        }
        std::printf("\n");
    }
    // How much of the small GET's gap the hand-offs explain: each wait the
    // session makes beyond the one-thread loop's, at this machine's price
    // of a wake-up, measured now (common/WakeUpCost.h).
    const bench::WakeUpCost wakeUp = bench::measureWakeUpCost();
    std::printf("  %s; %s at the end\n", bench::describe(wakeUp).c_str(), bench::machineLoad().c_str());
    const double loopCpu = reporter.counter(multiLoop.name, "cpu_us_per_request");
    const double loopWaits = reporter.counter(multiLoop.name, "voluntary_switches_per_unit");
    for (const SessionKind& kind : sessionKinds) {
        const double cpu = reporter.counter(kind.name, "cpu_us_per_request");
        if (cpu <= 0 || loopCpu <= 0)
            continue;
        std::printf("  %s: %s\n", kind.label,
                    bench::handOffShare(cpu, reporter.counter(kind.name, "voluntary_switches_per_unit"), loopCpu,
                                        loopWaits, wakeUp)
                        .c_str());
    }
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
