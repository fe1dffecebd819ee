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

} // namespace platform
