// Peak memory of a whole process that loads an HTTP body which its data task
// refuses at the session's bound (64 MiB by default), or takes whole at it.
// Each load runs in a child process of its own (this program, started
// again), which reports its own peak resident size (VmHWM) as it ends, so
// the figure is that load's alone: the kernel's ru_maxrss of a child started
// by posix_spawn also holds the parent's resident size at the start. The
// server is a process apart (tests/servers/hostile_http_server.py on
// 127.0.0.1). Every load is checked to end as its row expects (the bound's
// error, or none).
//
// The delegate gathers the body the way the project's data-task delegates do
// (ResponseBodyCollector), or the web client's session manager loads it (its
// task delegate gathers, then hands the body to a raw or a JSON response
// serializer); as a yardstick in the same run, a delegate that appends to one
// growing vector, and an empty load (a tiny body) for what the process costs
// without a body at all. A JSON body at the bound of 1.7 million small
// objects (195 KB of gzip) shows what is built from a body as well as its
// bytes: the JSON reader refuses it by its count of values.

#include "platform/http/ResponseBodyCollector.h"
#include "platform/http/URLError.h"
#include "platform/http/URLSession.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "webclient/WCURLResponseSerialization.h"
#include "webclient/WCURLSessionManager.h"
#include "webclient/WCURLSessionNotifications.h"

#include "common/ChildProcess.h"
#include "common/SummaryTable.h"
#include "servers/ServerProcess.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMiB = 1 << 20;

// Who gathers the body in the measured process.
enum class Gatherer { Collector, OneVector, WebClientRaw, WebClientJSON };
const char* const kGathererNames[] = {"collector", "vector", "webclient-raw", "webclient-json"};

Gatherer gathererNamed(const char* name) {
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(name, kGathererNames[i]) == 0) return static_cast<Gatherer>(i);
    }
    return Gatherer::Collector;
}

// Gathers the body as the project's delegates do, or in one vector.
class GatheringDelegate : public platform::URLSessionDelegate {
public:
    explicit GatheringDelegate(bool oneVector) : oneVector_(oneVector) {}

    bool didReceiveResponse(const SessionPtr&, const TaskPtr& task, const platform::HTTPURLResponse& response,
                            const std::function<void(platform::URLSessionResponseDisposition)>& completion) override {
        collector_.begin(response, task->maximumResponseBodyBytes());
        completion(platform::URLSessionResponseDisposition::Allow);
        return true;
    }
    void didReceiveData(const SessionPtr&, const TaskPtr&, const platform::Data& data) override {
        if (oneVector_) {
            vector_.insert(vector_.end(), data.begin(), data.end());
        } else {
            collector_.append(data);
        }
    }
    void didCompleteWithError(const SessionPtr&, const TaskPtr&, const platform::ErrorPtr& error) override {
        std::lock_guard lock(mutex_);
        code_ = error ? error->code() : 0;
        done_ = true;
        changed_.notify_all();
    }
    int64_t wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_; });
        return code_;
    }

private:
    const bool oneVector_;
    platform::ResponseBodyCollector collector_;
    platform::Data vector_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    int64_t code_ = 0;
};

// One load through the web client's session manager, in this process; the
// error code it ended with.
int64_t loadThroughWebClient(const std::string& url, bool json) {
    auto configuration = platform::URLSessionConfiguration::ephemeralConfiguration();
    configuration.setUsesURLCache(false);
    auto manager = WCURLSessionManager::create(configuration);
    if (json) {
        manager->setResponseSerializer(WCJSONResponseSerializer::serializer());
    } else {
        manager->setResponseSerializer(WCHTTPResponseSerializer::serializer());
    }
    // The completion and the notification after it come on the main queue,
    // as in an application: the main run loop runs until both are done, so
    // that what they carry is let go as it would be there.
    bool done = false;
    int64_t code = 0;
    auto task = manager->dataTaskWithRequest(platform::URLRequest(url), [&](auto, platform::Value, platform::ErrorPtr error) {
        code = error ? error->code() : 0;
        done = true;
    });
    bool notified = false;
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto token = center.addObserver(TaskDidCompleteNotification, task, [&](const platform::Notification&) { notified = true; });
    task->resume();
    platform::RunLoop::main()->runUntil([&] { return done && notified; }, 600);
    center.removeObserver(token);
    manager->invalidateSessionCancelingTasks(true);
    return code;
}

// One load in this process; the error code it ended with.
int64_t loadOnce(const std::string& url, Gatherer gatherer) {
    if (gatherer == Gatherer::WebClientRaw || gatherer == Gatherer::WebClientJSON)
        return loadThroughWebClient(url, gatherer == Gatherer::WebClientJSON);
    auto delegate = std::make_shared<GatheringDelegate>(gatherer == Gatherer::OneVector);
    auto configuration = platform::URLSessionConfiguration::ephemeralConfiguration();
    configuration.setUsesURLCache(false);
    auto session = platform::URLSession::create(configuration, delegate);
    session->dataTask(platform::URLRequest(url))->resume();
    const int64_t code = delegate->wait();
    session->invalidateAndCancel();
    return code;
}

// One load, in this process, after an earlier one (`before`, when given)
// that must succeed: a process that has already had a body and let go of it
// allocates differently (the allocator serves later pieces from its heap).
// Prints its peak resident size (KiB) and what it ended with, and exits 0
// when that is what the caller expected.
int load(const std::string& url, Gatherer gatherer, int64_t expectedCode, const std::string& before) {
    const bool warmedUp = before.empty() || loadOnce(before, gatherer) == 0;
    const int64_t code = loadOnce(url, gatherer);
    std::printf("%ld %lld\n", bench::peakResidentKiB(), static_cast<long long>(code));
    std::fflush(stdout);
    return warmedUp && code == expectedCode ? 0 : 1;
}

struct Peak {
    long maxResidentKiB = 0;
    bool asExpected = false;
};

Peak loadInChild(const char* self, const std::string& url, Gatherer gatherer, int64_t expectedCode,
                 const std::string& before) {
    constexpr int kLimitSeconds = 300; // a load that hangs is a failure, not a figure
    const bench::ChildOutput child = bench::runForOutput(
        {self, "--load", url, kGathererNames[static_cast<int>(gatherer)], std::to_string(expectedCode), before},
        kLimitSeconds);
    Peak peak;
    peak.maxResidentKiB = std::atol(child.text.c_str());
    peak.asExpected = child.succeeded && peak.maxResidentKiB > 0;
    return peak;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--load") == 0)
        return load(argv[2], gathererNamed(argv[3]), std::stoll(argv[4]), argv[5]);

    testing_support::ServerProcess server("hostile_http_server.py", {});
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    const int64_t bound = platform::URLSessionConfiguration::kDefaultMaximumResponseBodyBytes;
    const std::string past = std::to_string(4 * bound);
    const std::string bomb = "/chunked?gzip=1&size=" + past;
    const struct {
        const char* name;
        std::string path;
        int64_t code;
        Gatherer gatherer = Gatherer::Collector;
        std::string before = {}; // a body loaded first, in the same process
    } loads[] = {
        {"a tiny body (the process alone)", "/plain?size=100", 0},
        {"256 MiB streamed, no length", "/chunked?size=" + past, platform::kURLErrorDataLengthExceedsMaximum},
        {"256 MiB of zeros, gzip, no length", bomb, platform::kURLErrorDataLengthExceedsMaximum},
        {"64 MiB declared, at the bound", "/plain?size=" + std::to_string(bound), 0},
        {"256 MiB of zeros, gzip, web client, raw", bomb, platform::kURLErrorDataLengthExceedsMaximum,
         Gatherer::WebClientRaw},
        {"256 MiB of zeros, gzip, web client, JSON", bomb, platform::kURLErrorDataLengthExceedsMaximum,
         Gatherer::WebClientJSON},
        {"256 MiB of zeros, gzip, web client, raw, after an 8 MiB body", bomb,
         platform::kURLErrorDataLengthExceedsMaximum, Gatherer::WebClientRaw, "/plain?size=" + std::to_string(8 * kMiB)},
        {"256 MiB of zeros, gzip, after an 8 MiB body", bomb, platform::kURLErrorDataLengthExceedsMaximum,
         Gatherer::Collector, "/plain?size=" + std::to_string(8 * kMiB)},
        {"64 MiB streamed, no length, at the bound, web client, raw", "/chunked?size=" + std::to_string(bound), 0,
         Gatherer::WebClientRaw},
        {"64 MiB streamed, no length, at the bound, web client, raw, after an 8 MiB body",
         "/chunked?size=" + std::to_string(bound), 0, Gatherer::WebClientRaw, "/plain?size=" + std::to_string(8 * kMiB)},
        // A JSON text at the bound whose values are many times its bytes:
        // refused while parsing, past the reader's count of values.
        {"64 MiB JSON of 1.7 million objects, gzip, web client, JSON", "/json-objects?size=" + std::to_string(bound),
         platform::kPropertyListReadCorruptError, Gatherer::WebClientJSON},
        {"64 MiB JSON of 1.7 million objects, gzip, web client, raw", "/json-objects?size=" + std::to_string(bound), 0,
         Gatherer::WebClientRaw},
        {"6 MiB JSON of 150,000 objects, gzip, web client, JSON (parsed)", "/json-objects?size=" + std::to_string(6 * kMiB), 0,
         Gatherer::WebClientJSON},
    };
    std::printf("Peak resident memory of a whole process loading one body; bound %lld MiB\n",
                static_cast<long long>(bound / kMiB));
    std::printf("start: %s\n", bench::machineLoad().c_str());
    std::printf("%-58s %14s %14s %8s\n", "load", "project MB", "one vector MB", "ratio");
    bool allAsExpected = true;
    for (const auto& l : loads) {
        const std::string before = l.before.empty() ? std::string() : base + l.before;
        const Peak collector = loadInChild(argv[0], base + l.path, l.gatherer, l.code, before);
        // The yardstick only gathers: a body the JSON reader refuses arrives whole for it.
        const int64_t gatheredCode = l.code == platform::kPropertyListReadCorruptError ? 0 : l.code;
        const Peak vector = loadInChild(argv[0], base + l.path, Gatherer::OneVector, gatheredCode, before);
        allAsExpected = allAsExpected && collector.asExpected && vector.asExpected;
        const double collectorMB = static_cast<double>(collector.maxResidentKiB) * 1024 / 1e6;
        const double vectorMB = static_cast<double>(vector.maxResidentKiB) * 1024 / 1e6;
        std::printf("%-58s %14.1f %14.1f %7.2fx%s\n", l.name, collectorMB, vectorMB, vectorMB / collectorMB,
                    collector.asExpected && vector.asExpected ? "" : "  (unexpected outcome)");
        bench::printRow({std::string("HTTP body peak memory: ") + l.name, bench::formatted("%.1f MB", collectorMB),
                         bench::formatted("one growing vector %.1f MB", vectorMB), bench::ratioText(collectorMB / vectorMB),
                         "", bench::Compared::WholeProcesses});
    }
    std::printf("end: %s\n", bench::machineLoad().c_str());
    return allAsExpected ? 0 : 1;
}
