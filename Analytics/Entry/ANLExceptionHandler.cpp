/*
 * Gets one report out for the first exception that nothing handled, then lets the process end. Two
 * entries feed report(): onTerminate, set as the terminate handler, and onCallbackException, set
 * as the platform's observer; both take the name and stack from ANLExceptionParser. gReported lets
 * one caller through, and the callback path enters onTerminate afterwards, so both ways end in the
 * previous handler and abort.
 */
#include "Analytics/Entry/ANLExceptionHandler.h"
#include "platform/foundation/Mutex.h"

#include "Analytics/Dispatch/ANLBatchingDispatcher.h"
#include "Analytics/Entry/ANL.h"
#include "Analytics/Tracking/ANLDictionaryBuilder.h"
#include "Analytics/Tracking/ANLLog.h"
#include "Analytics/Tracking/ANLTrackerImpl.h"

#include "platform/foundation/Clock.h"
#include "platform/runloop/Misuse.h"
#include "platform/runloop/RunLoop.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

std::atomic<int> gReported{0};
platform::Mutex gInstallMutex;
std::terminate_handler gPreviousTerminate WT_GUARDED_BY(gInstallMutex) = nullptr;
bool gCallbackHookInstalled WT_GUARDED_BY(gInstallMutex) = false;

// Aborts when there is no earlier handler or when it returns, since a terminate handler must not
// return. The saved handler is read under the lock but called without it, so it may itself call
// install() or remove().
[[noreturn]] void onTerminate() {
    ANLExceptionInfo info{ANLExceptionParser::currentExceptionName(), ANLExceptionParser::currentCallStack(1)};
    if (!std::current_exception()) info.name = "std::terminate";
    ANLExceptionHandler::report(info);
    std::terminate_handler previous = nullptr;
    {
        platform::MutexLock lock(gInstallMutex);
        previous = gPreviousTerminate;
    }
    if (previous && previous != onTerminate) previous();
    std::abort();
}

// An exception that escaped a callback: reported, then the process ends as it
// would for any uncaught exception.
void onCallbackException(const std::string& where) {
    if (!ANLExceptionHandler::isInstalled()) return;
    ANLExceptionInfo info{ANLExceptionParser::currentExceptionName(), ANLExceptionParser::currentCallStack(1)};
    // The report's own frames end at the platform's reporting function; the
    // trace starts with the loop that caught the exception.
    auto& stack = info.callStackSymbols;
    // exceptionDescription skips two lines, so one frame before the reporting function stays:
    // found at index 3, it moves to index 1 and the trace starts with the old index 4.
    for (size_t i = 0; i < stack.size(); ++i) {
        if (stack[i].find("reportUncaughtException") != std::string::npos) {
            stack.erase(stack.begin(), stack.begin() + (i > 0 ? i - 1 : 0));
            break;
        }
    }
    ANL_LOG_WARNING("Exception escaped " + where);
    // gReported is already 1 here, so the report() inside onTerminate returns false at once and
    // only the ending is left.
    if (ANLExceptionHandler::report(info)) onTerminate();
}

} // namespace

void ANLExceptionHandler::install() {
    platform::MutexLock lock(gInstallMutex);
    // Saving this handler as its own predecessor on a second call would lose the application's.
    if (std::get_terminate() != onTerminate) gPreviousTerminate = std::set_terminate(onTerminate);
    if (!gCallbackHookInstalled) {
        platform::setUncaughtExceptionObserver(onCallbackException);
        gCallbackHookInstalled = true;
    }
}

void ANLExceptionHandler::remove() {
    platform::MutexLock lock(gInstallMutex);
    // A handler set over this one later is left in place.
    if (std::get_terminate() == onTerminate) std::set_terminate(gPreviousTerminate);
    if (gCallbackHookInstalled) {
        platform::setUncaughtExceptionObserver(nullptr);
        gCallbackHookInstalled = false;
    }
}

bool ANLExceptionHandler::isInstalled() { return std::get_terminate() == onTerminate; }

bool ANLExceptionHandler::report(const ANLExceptionInfo& exception) {
    int expected = 0;
    if (!gReported.compare_exchange_strong(expected, 1)) {
        ANL_LOG_WARNING("Bailing on multiple uncaught exceptions: " + exception.name);
        return false;
    }
    ANL_LOG_WARNING("Uncaught exception: " + exception.name);
    const std::string description = ANLExceptionParser::exceptionDescription(exception, kDescriptionLength);
    ANLParameters hit =
        ANLDictionaryBuilder::createException(description, platform::Value(true)).build();
    ANL& anl = ANL::sharedInstance();
    // Shared, because the completion may still run after the wait has timed out and this function
    // has returned.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    if (auto tracker = std::dynamic_pointer_cast<ANLTrackerImpl>(anl.defaultTracker())) tracker->anlSend(hit);
    anl.dispatchWithCompletionHandler([ended](ANLDispatchOutcome) { *ended = true; });
    // The hit is in the store before the wait begins.
    ANLBatchingDispatcher::waitForAnalyticsThread();
    const int64_t limit = platform::Clock::realMonotonicNanos() + int64_t(kWaitSeconds * 1e9);
    std::shared_ptr<platform::RunLoop> loop = platform::RunLoop::current();
    auto done = [ended] { return ended->load(); };
    while (!done() && platform::Clock::realMonotonicNanos() < limit) {
        std::vector<std::string> modes = loop->allModes();
        // With no modes the inner loop would not run the run loop at all, and the wait would only
        // spin.
        if (modes.empty()) modes.push_back(platform::RunLoop::kDefaultMode);
        for (const std::string& mode : modes) loop->runUntil(done, 0.01, mode);
    }
    return true;
}
