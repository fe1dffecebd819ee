// URL sessions against the curl tool on loopback, in the same run and against
// the same local server: many small GETs over one kept-alive connection, and
// one 100 MB body (into memory and into a download file).

#include "platform/http/URLSession.h"
#include "servers/TestServer.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

using namespace platform;

namespace {

constexpr int kSmallGets = 200;
constexpr int64_t kLargeBody = 100'000'000;

testing_support::TestServer& server() {
    static testing_support::TestServer instance;
    return instance;
}

// Counts bytes and completions; the benchmark waits for the last one.
class CountingDelegate : public URLSessionDelegate {
public:
    void didReceiveData(const SessionPtr&, const TaskPtr&, const Data& data) override { bytes += data.size(); }
    void didCompleteWithError(const SessionPtr&, const TaskPtr&, const ErrorPtr& error) override {
        std::lock_guard lock(mutex);
        failed = failed || error;
        ++completed;
        done.notify_all();
    }
    void waitFor(int count) {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return completed >= count; });
    }

    std::mutex mutex;
    std::condition_variable done;
    int completed = 0;
    bool failed = false;
    size_t bytes = 0;
};

struct Session {
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    std::shared_ptr<URLSession> session = URLSession::create(URLSessionConfiguration::defaultConfiguration(), delegate);
    ~Session() {
        session->invalidateAndCancel();
    }
};

bool runCurl(const std::string& arguments) {
    const std::string command = "curl -s -o /dev/null " + arguments;
    return std::system(command.c_str()) == 0;
}

void BM_SessionSmallGets(benchmark::State& state) {
    Session s;
    const std::string url = server().url("/hello");
    int expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kSmallGets; ++i) {
            s.session->dataTask(URLRequest(url))->resume();
            s.delegate->waitFor(++expected);
        }
    }
    if (s.delegate->failed) state.SkipWithError("a request failed");
    state.SetItemsProcessed(state.iterations() * kSmallGets);
}

void BM_CurlSmallGets(benchmark::State& state) {
    const std::string config = "/tmp/wt-bench-http-curl.cfg";
    {
        std::ofstream out(config);
        for (int i = 0; i < kSmallGets; ++i) out << "url = \"" << server().url("/hello") << "\"\noutput = \"/dev/null\"\n";
    }
    for (auto _ : state) {
        if (!runCurl("-K " + config)) state.SkipWithError("curl failed");
    }
    std::remove(config.c_str());
    state.SetItemsProcessed(state.iterations() * kSmallGets);
}

void BM_SessionLargeBodyInMemory(benchmark::State& state) {
    Session s;
    const std::string url = server().url("/bytes?n=" + std::to_string(kLargeBody));
    int expected = 0;
    for (auto _ : state) {
        s.session->dataTask(URLRequest(url))->resume();
        s.delegate->waitFor(++expected);
    }
    if (s.delegate->failed || s.delegate->bytes != static_cast<size_t>(kLargeBody) * state.iterations()) {
        state.SkipWithError("the body did not arrive whole");
    }
    state.SetBytesProcessed(state.iterations() * kLargeBody);
}

void BM_SessionLargeDownload(benchmark::State& state) {
    Session s;
    const std::string url = server().url("/bytes?n=" + std::to_string(kLargeBody));
    int expected = 0;
    for (auto _ : state) {
        s.session->downloadTask(URLRequest(url))->resume();
        s.delegate->waitFor(++expected);
    }
    if (s.delegate->failed) state.SkipWithError("a download failed");
    state.SetBytesProcessed(state.iterations() * kLargeBody);
}

void BM_CurlLargeDownload(benchmark::State& state) {
    const std::string url = server().url("/bytes?n=" + std::to_string(kLargeBody));
    for (auto _ : state) {
        if (!runCurl("--compressed '" + url + "'")) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * kLargeBody);
}

} // namespace

BENCHMARK(BM_SessionSmallGets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlSmallGets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SessionLargeBodyInMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SessionLargeDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlLargeDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
