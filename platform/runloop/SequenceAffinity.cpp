/*
 * Ties an object to one thread or serial queue and aborts the process when a checked call comes
 * from elsewhere. bindToCaller() records the owner, ownerElsewhere() compares it with the caller,
 * and the two asserts turn a non-empty answer into the abort. The binding is mutable state under
 * lock_, so const methods can bind and detach.
 */
#include "platform/runloop/SequenceAffinity.h"

#if WT_SEQUENCE_CHECKS

#include "platform/foundation/CurrentThread.h"
#include "platform/foundation/ThreadCheckAbort.h"
#include "platform/runloop/DispatchQueue.h"

#include <unistd.h>

namespace platform {

SequenceAffinity::SequenceAffinity() {
    platform::MutexLock guard(lock_);
    bindToCaller();
}

// Reads nothing but the const atFirstUse_ of the other object, so the other's lock is not needed.
SequenceAffinity::SequenceAffinity(const SequenceAffinity& other) : atFirstUse_(other.atFirstUse_) {
    if (atFirstUse_)
        return;
    platform::MutexLock guard(lock_);
    bindToCaller();
}

void SequenceAffinity::bindToCaller() const {
    bound_ = true;
    thread_ = currentThreadId();
    auto current = DispatchQueue::current();
    queue_ = current && current->isSerial() && !current->isMain() ? current : nullptr;
}

std::string SequenceAffinity::ownerElsewhere() const {
    if (auto queue = queue_.lock())
        return queue->isCurrent() ? std::string() : "queue '" + queue->label() + "'";
    return thread_ == currentThreadId() ? std::string() : describeThread(thread_);
}

void SequenceAffinity::assertOnSequence(const char* object, const char* method) const {
    std::string owner;
    {
        platform::MutexLock guard(lock_);
        if (!bound_)
            bindToCaller();
        // The description is copied out so that the abort runs with lock_ released.
        owner = ownerElsewhere();
    }
    if (!owner.empty())
        abortThreadCheck(object, method, "belongs to", owner);
}

void SequenceAffinity::assertReadOnSequence(const char* object, const char* method) const {
    std::string owner;
    {
        platform::MutexLock guard(lock_);
        if (!bound_)
            return;
        owner = ownerElsewhere();
    }
    if (!owner.empty())
        abortThreadCheck(object, method, "belongs to", owner);
}

void SequenceAffinity::detach() const {
    platform::MutexLock guard(lock_);
    // thread_ and queue_ keep their old values, which bindToCaller() overwrites before
    // ownerElsewhere() reads them again.
    bound_ = false;
}

void assertOnMainThread(const char* object, const char* method) {
    if (!isInitialThread())
        abortThreadCheck(object, method, "belongs to", describeThread(::getpid()));
}

} // namespace platform

#endif
