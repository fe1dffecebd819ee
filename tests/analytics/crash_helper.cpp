// A separate process for the tests across processes: it stores hits and
// waits to be killed, sends what an earlier process stored, tracks a burst of
// hits, sends them and ends as an application does, or dies of an uncaught
// exception with exception reporting on.
//   anl-crash-helper store HOME COLLECTOR N
//   anl-crash-helper send HOME COLLECTOR
//   anl-crash-helper burst HOME COLLECTOR N
//   anl-crash-helper reopen HOME COLLECTOR N
// "reopen" stores N hits while no collector answers, closes its stores, fills
// the disk, then opens them again and sends: a clean exit and a restart on a
// disk that filled up meanwhile, in one process (the disk may be a file system
// only this process sees).
//   anl-crash-helper throw HOME COLLECTOR
//   anl-crash-helper throw-in-callback HOME COLLECTOR
//   anl-crash-helper handover HOME COLLECTOR N LABEL
// "handover" tracks N hits named LABEL0.., says how many it stored and holds,
// then sends until done and ends as an application does. Meanwhile each line
// on its standard input opens the stores if their owner has ended, and says
// again how many it stored and holds: "take" tracks one more hit
// (LABEL-late<k>), which is stored and saved; "look" asks for a dispatch,
// which only reads the stores while a request is out. The test ends the
// stores' owner, then has this process take them over while its request is out.
//   anl-crash-helper twin HOME COLLECTOR N LABEL [wait]
// "twin" tracks N hits named LABEL0.., says how many it stored and holds,
// with "wait" waits for SIGUSR1, then sends until done and ends as an
// application does; its last lines count the warnings that another process
// owns the store, and the lines that count hits dropped or lost.

#include "Analytics/Dispatch/ANLBatchingDispatcher.h"
#include "Analytics/Entry/ANL.h"
#include "Analytics/Storage/ANLAnalyticsPropertiesStore.h"
#include "Analytics/Storage/ANLDataStore.h"
#include "Analytics/Storage/ANLSqlStore.h"
#include "Analytics/Tracking/ANLTrackerImpl.h"
#include "Analytics/Storage/ANLHitStore.h"
#include "Analytics/Tracking/ANLTracker.h"

#include "platform/foundation/Directories.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::shared_ptr<ANLTracker> setUp(const char* home, const std::string& collector) {
    ::setenv(platform::Directories::kHomeVariable, home, 1);
    ANLBatchingDispatcher::setDefaultEndpoints(ANLBatchingDispatcher::Endpoints::withBases(collector, collector));
    ANL& anl = ANL::sharedInstance();
    anl.setDispatchInterval(0);
    return anl.trackerWithTrackingId("UA-CRASH-1");
}

int64_t storedHits() {
    ANLBatchingDispatcher::waitForAnalyticsThread();
    auto store = std::dynamic_pointer_cast<ANLHitStore>(ANL::sharedInstance().dispatcher()->dataStore());
    return store ? store->hitCount(nullptr) : -1;
}

// The CPU time the analytics thread has used, in milliseconds (-1 when it cannot be read).
long long analyticsThreadMillis() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return -1;
    long long millis = -1;
    while (dirent* task = ::readdir(tasks)) {
        const std::string base = std::string("/proc/self/task/") + task->d_name;
        std::string name;
        std::getline(std::ifstream(base + "/comm"), name);
        if (name != "ANLThread") continue;
        std::string stat;
        std::getline(std::ifstream(base + "/stat"), stat);
        // The fields after the name: state is the 3rd, utime the 14th and stime the 15th.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i >= 14) ticks += std::stoll(field);
        }
        millis = ticks * 1000 / ::sysconf(_SC_CLK_TCK);
    }
    ::closedir(tasks);
    return millis;
}

using Dispatch = std::function<void(std::function<void(ANLDispatchOutcome)>)>;

// Dispatches (the entry point's dispatcher unless given one) until an outcome is not good; true when
// the last outcome came within `seconds`.
bool dispatchUntilDone(double seconds, Dispatch dispatch = [](std::function<void(ANLDispatchOutcome)> handler) {
    ANL::sharedInstance().dispatchWithCompletionHandler(std::move(handler));
}) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto step = std::make_shared<std::function<void()>>();
    *step = [done, dispatch, weak = std::weak_ptr<std::function<void()>>(step)] {
        dispatch([done, weak](ANLDispatchOutcome outcome) {
            auto next = weak.lock();
            if (outcome == ANLDispatchOutcome::Good && next) (*next)();
            else *done = true;
        });
    };
    (*step)();
    platform::RunLoop::main()->runUntil([done] { return done->load(); }, seconds);
    return done->load();
}

// Hits sent through fresh stores in the Library directory, made and closed with the returned dispatcher.
std::shared_ptr<ANLBatchingDispatcher> storesAndDispatcher(const std::string& collector) {
    const std::string library = platform::Directories::library();
    auto properties = ANLAnalyticsPropertiesStore::make(ANLSqlStore::make("analytics-aux-v4.sql", library));
    auto dispatcher = ANLBatchingDispatcher::make(ANLDataStore::make(library), properties,
                                                  ANLBatchingDispatcher::Endpoints::withBases(collector, collector));
    dispatcher->setCompletionQueue(platform::DispatchQueue::global());
    dispatcher->setDispatchInterval(0);
    return dispatcher;
}

// Writes a file beside the Library directory until the disk takes no more, or
// 16 MB at most: a small file system fills up, a real disk is left alone. True
// when the disk is full.
bool fillDisk() {
    constexpr size_t kMostBlocks = 4096;
    const std::string path = platform::Directories::home() + "/filler";
    FILE* filler = std::fopen(path.c_str(), "wb");
    if (!filler) return false;
    static const char block[4096] = {};
    bool full = false;
    for (size_t i = 0; i < kMostBlocks && !full; ++i) {
        full = std::fwrite(block, 1, sizeof block, filler) != sizeof block || std::fflush(filler) != 0;
    }
    std::fclose(filler);
    if (!full) std::remove(path.c_str());
    return full;
}

// Counts the log lines containing each of a few texts, from the process's first line on (the SDK
// logs as it starts), and passes every line on to standard error.
class LineCounter {
public:
    explicit LineCounter(std::vector<std::string> texts) : texts_(std::move(texts)), counts_(texts_.size(), 0) {
        platform::Log::setSink([this](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::lock_guard lock(mutex_);
            for (size_t i = 0; i < texts_.size(); ++i) counts_[i] += line.find(texts_[i]) != std::string::npos;
        });
    }
    int count(size_t text) const {
        std::lock_guard lock(mutex_);
        return counts_[text];
    }

private:
    const std::vector<std::string> texts_;
    mutable std::mutex mutex_;
    std::vector<int> counts_;
};

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "anl-crash-helper: %s\n", why);
    std::exit(2);
}

} // namespace

// Deep enough that the report has a trace to show; outside the anonymous
// namespace so that the trace can name it.
void throwFromDeepInside(int depth);
void throwFromDeepInside(int depth) {
    if (depth == 0) throw std::runtime_error("the talk button came off");
    throwFromDeepInside(depth - 1);
}

int main(int argc, char** argv) {
    if (argc < 4) fail("usage: store|send|burst|reopen|throw|throw-in-callback HOME COLLECTOR [N]");
    const std::string mode = argv[1];
    // Never destroyed: the SDK's threads may log until the process ends.
    LineCounter* lines = mode == "twin" ? new LineCounter({"in use by process", "dropped", "lost"}) : nullptr;
    // Blocked before any thread starts, so that every thread leaves it to the twin's sigwait.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    if (mode == "twin") pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    std::shared_ptr<ANLTracker> tracker = setUp(argv[2], argv[3]);
    if (!tracker) fail("no tracker");
    if (mode == "store") {
        const int count = argc > 4 ? std::atoi(argv[4]) : 5;
        for (int i = 0; i < count; ++i) {
            tracker->send({{"&t", platform::Value("event")}, {"&ea", platform::Value("crash" + std::to_string(i))}});
        }
        for (int i = 0; i < 1000 && storedHits() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::printf("STORED %lld\n", static_cast<long long>(storedHits()));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(60)); // killed before this ends
        return 1;
    }
    if (mode == "send") {
        const bool done = dispatchUntilDone(20.0);
        std::printf("LEFT %lld\n", static_cast<long long>(storedHits()));
        return done ? 0 : 1;
    }
    if (mode == "reopen") {
        const int count = argc > 4 ? std::atoi(argv[4]) : 20;
        std::weak_ptr<ANLHitStore> closed;
        {
            // Stored while nothing answers (port 1 refuses every connection), then closed.
            std::shared_ptr<ANLBatchingDispatcher> dispatcher = storesAndDispatcher("http://127.0.0.1:1");
            std::vector<std::shared_ptr<ANLTrackerImpl>> trackers;
            for (int i = 0; i < count; ++i) {
                if (i % 60 == 0) {
                    trackers.push_back(ANLTrackerImpl::trackerWithDispatcher(dispatcher, "reopen" + std::to_string(i / 60)));
                    trackers.back()->anlSet("&tid", std::string("UA-CRASH-1"));
                }
                trackers.back()->send({{"&t", platform::Value("event")}, {"&ea", platform::Value("reopen" + std::to_string(i))}});
            }
            ANLBatchingDispatcher::waitForAnalyticsThread();
            auto store = std::dynamic_pointer_cast<ANLHitStore>(dispatcher->dataStore());
            std::printf("STORED %lld\n", static_cast<long long>(store->hitCount(nullptr)));
            closed = store;
        }
        // Whatever still holds the dispatcher (the reachability checker's start on the main loop) lets it go.
        platform::RunLoop::main()->runUntil([] { return false; }, 0.1);
        ANLBatchingDispatcher::waitForAnalyticsThread();
        std::printf("CLOSED %d\n", closed.expired() ? 1 : 0);
        std::string files;
        if (DIR* library = ::opendir(platform::Directories::library().c_str())) {
            std::vector<std::string> names;
            while (dirent* entry = ::readdir(library)) {
                if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
            }
            ::closedir(library);
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) files += " " + name;
        }
        std::printf("FILES%s\n", files.c_str());
        std::printf("FULL %d\n", fillDisk() ? 1 : 0);
        std::fflush(stdout);
        std::shared_ptr<ANLBatchingDispatcher> dispatcher = storesAndDispatcher(argv[3]);
        const bool done = dispatchUntilDone(30.0, [dispatcher](std::function<void(ANLDispatchOutcome)> handler) {
            dispatcher->dispatchWithCompletionHandler(std::move(handler));
        });
        auto store = std::dynamic_pointer_cast<ANLHitStore>(dispatcher->dataStore());
        std::printf("LEFT %lld\n", static_cast<long long>(store->hitCount(nullptr)));
        return done ? 0 : 1;
    }
    if (mode == "handover") {
        if (argc < 6) fail("usage: handover HOME COLLECTOR N LABEL");
        const int count = std::atoi(argv[4]);
        const std::string label = argv[5];
        for (int i = 0; i < count; ++i) {
            tracker->send({{"&t", platform::Value("event")}, {"&ea", platform::Value(label + std::to_string(i))}});
        }
        auto store = std::dynamic_pointer_cast<ANLHitStore>(ANL::sharedInstance().dispatcher()->dataStore());
        auto say = [store, lines = std::make_shared<std::mutex>()] {
            ANLBatchingDispatcher::waitForAnalyticsThread();
            const int64_t stored = store->hitCount(nullptr), held = store->heldHitCount();
            std::lock_guard lock(*lines);
            std::printf("STORED %lld HELD %lld\n", static_cast<long long>(stored), static_cast<long long>(held));
            std::fflush(stdout);
        };
        say();
        // The test's gate.
        std::thread([tracker, label, say] {
            char command[64];
            for (int late = 0; std::fgets(command, sizeof command, stdin);) {
                const std::string line = command;
                if (line == "take\n") {
                    tracker->send({{"&t", platform::Value("event")}, {"&ea", platform::Value(label + "-late" + std::to_string(late++))}});
                } else if (line == "look\n") {
                    ANL::sharedInstance().dispatch();
                } else {
                    continue;
                }
                say();
            }
        }).detach();
        const bool done = dispatchUntilDone(60.0);
        platform::NotificationCenter::defaultCenter().post(ANLDataStore::kWillTerminateNotification);
        ANLBatchingDispatcher::waitForAnalyticsThread();
        std::printf("DONE %d\n", done ? 1 : 0);
        std::fflush(stdout);
        return done ? 0 : 1;
    }
    if (mode == "twin") {
        if (argc < 6) fail("usage: twin HOME COLLECTOR N LABEL [wait]");
        const bool wait = argc > 6 && std::string(argv[6]) == "wait";
        const int count = std::atoi(argv[4]);
        const std::string label = argv[5];
        std::vector<std::shared_ptr<ANLTracker>> trackers = {tracker};
        for (int i = 0; i < count; ++i) {
            if (i / 60 >= int(trackers.size())) {
                trackers.push_back(ANL::sharedInstance().trackerWithName(label + std::to_string(i / 60), "UA-CRASH-1"));
            }
            trackers[size_t(i / 60)]->send({{"&t", platform::Value("event")}, {"&ea", platform::Value(label + std::to_string(i))}});
        }
        ANLBatchingDispatcher::waitForAnalyticsThread();
        auto store = std::dynamic_pointer_cast<ANLHitStore>(ANL::sharedInstance().dispatcher()->dataStore());
        std::printf("STORED %lld HELD %lld\n", static_cast<long long>(store->hitCount(nullptr)),
                    static_cast<long long>(store->heldHitCount()));
        std::fflush(stdout);
        int signal = 0;
        if (wait) sigwait(&usr1, &signal);
        const bool done = dispatchUntilDone(60.0);
        platform::NotificationCenter::defaultCenter().post(ANLDataStore::kWillTerminateNotification);
        ANLBatchingDispatcher::waitForAnalyticsThread();
        std::printf("LEFT %lld HELD %lld\nINUSE %d DROPPED %d LOST %d\n", static_cast<long long>(store->hitCount(nullptr)),
                    static_cast<long long>(store->heldHitCount()), lines->count(0), lines->count(1), lines->count(2));
        std::fflush(stdout);
        return done ? 0 : 1;
    }
    if (mode == "burst") {
        // A tracker sends 60 hits in a burst at most: one more tracker per 60 hits.
        const int count = argc > 4 ? std::atoi(argv[4]) : 300;
        std::vector<std::shared_ptr<ANLTracker>> trackers = {tracker};
        for (int i = 0; i < count; ++i) {
            if (i / 60 >= int(trackers.size())) {
                trackers.push_back(ANL::sharedInstance().trackerWithName("burst" + std::to_string(i / 60), "UA-CRASH-1"));
            }
            trackers[size_t(i / 60)]->send({{"&t", platform::Value("event")}, {"&ea", platform::Value("burst" + std::to_string(i))}});
        }
        ANLBatchingDispatcher::waitForAnalyticsThread();
        const bool done = dispatchUntilDone(60.0);
        // The application ends as it does on a clean exit.
        platform::NotificationCenter::defaultCenter().post(ANLDataStore::kWillTerminateNotification);
        ANLBatchingDispatcher::waitForAnalyticsThread();
        std::printf("LEFT %lld\nCPU %lld\n", static_cast<long long>(storedHits()), analyticsThreadMillis());
        return done ? 0 : 1;
    }
    ANL::sharedInstance().setTrackUncaughtExceptions(true);
    if (mode == "throw") throwFromDeepInside(3);
    if (mode == "throw-in-callback") {
        platform::DispatchQueue::main()->async([] { throwFromDeepInside(2); });
        platform::RunLoop::main()->runUntil([] { return false; }, 10.0);
    }
    fail("still alive");
}
