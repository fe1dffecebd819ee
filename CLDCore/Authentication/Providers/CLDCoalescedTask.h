#pragma once
// One run of an asynchronous job for any number of concurrent callers: while
// a run is in flight, every caller gets that run's task, so all of them see
// its result or its error, and nobody waits on a timer. The next caller
// after the run has completed starts a new one.

#include "CLDCore/Utility/CLDTask.h"

#include <functional>
#include <mutex>

class CLDCoalescedTask {
public:
    CLDTaskPtr run(const std::function<CLDTaskPtr()>& work);
    // Runs started so far.
    uint64_t runsStarted() const;

private:
    mutable std::mutex mutex_;
    CLDTaskPtr inFlight_;
    uint64_t runs_ = 0;
};
