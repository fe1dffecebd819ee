#pragma once
// Bad use of run loops, queues and threads (a timer added to a loop whose
// thread has ended, a group left more often than entered, waiting on a queue
// from inside it) is refused with a logged message instead of a hang or crash.

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// Logs "runloop: <message>" through the platform log and tells the observer, if any.
// Both may call back into the loop, queue or thread that refused, so it is
// never called with one of their locks held: see DeferredMisuse.
void reportMisuse(const std::string& message);

// A refusal found while holding a lock, reported once that lock is let go.
// Declared before the lock's guard, it leaves its scope after the guard and
// reports then, so neither the log's sink nor the misuse observer runs under
// the lock (either may call back into what refused, or wait for a thread
// that does).
class DeferredMisuse {
public:
    DeferredMisuse() = default;
    DeferredMisuse(const DeferredMisuse&) = delete;
    DeferredMisuse& operator=(const DeferredMisuse&) = delete;
    ~DeferredMisuse() {
        if (message_)
            reportMisuse(*message_);
    }
    void set(std::string message) { message_ = std::move(message); }

private:
    std::optional<std::string> message_;
};

// Tests install an observer to check that a refusal was reported; pass an
// empty function to remove it. The observer may run on any thread.
void setMisuseObserver(std::function<void(const std::string&)> observer);

// An exception that escaped a callback (of a run loop or a dispatch queue):
// the observer, if any, is called inside the handler that caught it (so
// std::current_exception() names it) before the misuse is reported. For
// crash reporting; pass an empty function to remove it.
void setUncaughtExceptionObserver(std::function<void(const std::string& where)> observer);
// Called by the run loops and queues from inside their catch blocks.
void reportUncaughtException(const std::string& message);
} // namespace platform
