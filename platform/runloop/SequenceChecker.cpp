/*
 * Remembers the thread or serial queue an object belongs to and tells a caller whether it is
 * there. The constructor binds at once; after detach() the next isValid(), also when reached
 * through check(), binds to its caller and so returns true. lock_ guards the binding, and check()
 * reports after isValid() has released it.
 */
#include "platform/runloop/SequenceChecker.h"

#include "platform/foundation/CurrentThread.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/Misuse.h"

#include <string>

namespace platform {

SequenceChecker::SequenceChecker() {
    platform::MutexLock guard(lock_);
    bindToCaller();
}

void SequenceChecker::bindToCaller() const {
    bound_ = true;
    thread_ = currentThreadId();
    auto current = DispatchQueue::current();
    // The main queue runs on the main thread, which also serves run-loop callbacks.
    queue_ = current && current->isSerial() && !current->isMain() ? current : nullptr;
}

bool SequenceChecker::isValid() const {
    platform::MutexLock guard(lock_);
    if (!bound_)
        bindToCaller();
    // A live serial queue decides alone, whichever thread runs its block; otherwise the thread ids
    // are compared.
    if (auto queue = queue_.lock())
        return queue->isCurrent();
    return thread_ == currentThreadId();
}

bool SequenceChecker::check(const char* what) const {
    if (isValid())
        return true;
    reportMisuse(std::string(what) + " called off its sequence");
    return false;
}

std::string SequenceChecker::describeOwner() const {
    platform::MutexLock guard(lock_);
    if (!bound_)
        return "not bound";
    if (auto queue = queue_.lock())
        return "queue '" + queue->label() + "'";
    return describeThread(thread_);
}

void SequenceChecker::detach() {
    platform::MutexLock guard(lock_);
    bound_ = false;
}

} // namespace platform
