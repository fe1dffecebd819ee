#pragma once
// A check that an object is only used on the thread, or the serial queue,
// it belongs to. Objects whose callbacks and methods must stay on one
// sequence (the main thread's network objects, a delegate queue) keep one and
// call check() at their entry points; a call from elsewhere is reported.

#include "platform/foundation/Mutex.h"
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace platform {

class DispatchQueue;

class SequenceChecker {
public:
    // Bound to the calling sequence: the serial queue whose block is running,
    // else the calling thread.
    SequenceChecker();

    bool isValid() const;
    // Reports "<what> called off its sequence" when not valid; returns isValid().
    bool check(const char* what) const;
    // "queue 'label'" or the thread description (see CurrentThread.h) of the
    // sequence it is bound to; "not bound" after detach().
    std::string describeOwner() const;
    // Lets the object move: the next isValid() binds to its caller.
    void detach();

private:
    void bindToCaller() const; // lock held

    mutable platform::Mutex lock_;
    mutable bool bound_ = false;
    mutable pid_t thread_ = 0;
    mutable std::weak_ptr<DispatchQueue> queue_;
};

} // namespace platform
