// A separate process for the crash tests: it stores hits and waits to be
// killed, sends what an earlier process stored, or dies of an uncaught
// exception with exception reporting on.
//   anl-crash-helper store HOME COLLECTOR N
//   anl-crash-helper send HOME COLLECTOR
//   anl-crash-helper throw HOME COLLECTOR
//   anl-crash-helper throw-in-callback HOME COLLECTOR

#include "Analytics/Dispatch/ANLBatchingDispatcher.h"
#include "Analytics/Entry/ANL.h"
#include "Analytics/Storage/ANLHitStore.h"
#include "Analytics/Tracking/ANLTracker.h"

#include "platform/foundation/Directories.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/RunLoop.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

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
    if (argc < 4) fail("usage: store|send|throw|throw-in-callback HOME COLLECTOR [N]");
    const std::string mode = argv[1];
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
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto step = std::make_shared<std::function<void()>>();
        *step = [done, weak = std::weak_ptr<std::function<void()>>(step)] {
            ANL::sharedInstance().dispatchWithCompletionHandler([done, weak](ANLDispatchOutcome outcome) {
                auto next = weak.lock();
                if (outcome == ANLDispatchOutcome::Good && next) (*next)();
                else *done = true;
            });
        };
        (*step)();
        platform::RunLoop::main()->runUntil([done] { return done->load(); }, 20.0);
        std::printf("LEFT %lld\n", static_cast<long long>(storedHits()));
        return done->load() ? 0 : 1;
    }
    ANL::sharedInstance().setTrackUncaughtExceptions(true);
    if (mode == "throw") throwFromDeepInside(3);
    if (mode == "throw-in-callback") {
        platform::DispatchQueue::main()->async([] { throwFromDeepInside(2); });
        platform::RunLoop::main()->runUntil([] { return false; }, 10.0);
    }
    fail("still alive");
}
