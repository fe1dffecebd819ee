#pragma once
// Bad use of run loops, queues and threads (a timer added to a loop whose
// thread has ended, a group left more often than entered, waiting on a queue
// from inside it) is refused with a logged message instead of a hang or crash.

#include <functional>
#include <string>

namespace platform {

// Logs "runloop: <message>" through the platform log and tells the observer, if any.
void reportMisuse(const std::string& message);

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
