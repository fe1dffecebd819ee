/*
 * Logs refused calls and escaped exceptions, then passes them to process-wide observers. Both
 * observers sit in one state object under one lock. An exception report ends as a misuse report
 * too, so it can reach both observers.
 */
#include "platform/runloop/Misuse.h"
#include "platform/foundation/Mutex.h"

#include "platform/foundation/Log.h"

#include <mutex>

namespace platform {
namespace {

struct MisuseState {
    platform::Mutex lock;
    std::function<void(const std::string&)> observer WT_GUARDED_BY(lock);
    std::function<void(const std::string&)> exceptionObserver WT_GUARDED_BY(lock);
};

MisuseState& misuseState() {
    static auto* state = new MisuseState; // outlives threads still running at exit
    return *state;
}

} // namespace

void reportMisuse(const std::string& message) {
    Log::write("runloop: " + message);
    std::function<void(const std::string&)> observer;
    {
        // The observer is copied under the lock and called after it, so it may install another
        // observer or report again without deadlocking.
        platform::MutexLock guard(misuseState().lock);
        observer = misuseState().observer;
    }
    if (observer)
        observer(message);
}

void setMisuseObserver(std::function<void(const std::string&)> observer) {
    platform::MutexLock guard(misuseState().lock);
    misuseState().observer = std::move(observer);
}

void setUncaughtExceptionObserver(std::function<void(const std::string& where)> observer) {
    platform::MutexLock guard(misuseState().lock);
    misuseState().exceptionObserver = std::move(observer);
}

void reportUncaughtException(const std::string& message) {
    std::function<void(const std::string&)> observer;
    {
        platform::MutexLock guard(misuseState().lock);
        observer = misuseState().exceptionObserver;
    }
    // Called before reportMisuse so that the exception observer hears of the failure first, still
    // within the caller's catch block.
    if (observer)
        observer(message);
    reportMisuse(message);
}

} // namespace platform
