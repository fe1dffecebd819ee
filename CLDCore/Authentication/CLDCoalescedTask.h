#pragma once
// One run of an asynchronous job for any number of concurrent callers: while
// a run is in flight, every caller gets that run's task, so all of them see
// its result or its error, and nobody waits on a timer. The next caller
// after the run has completed starts a new one. The bookkeeping is shared
// with the run, so the owner may go away while a run is still in flight.

#include "platform/foundation/Mutex.h"
#include "CLDCore/Utility/CLDTask.h"

#include <functional>
#include <memory>
#include <mutex>

class CLDCoalescedTask {
public:
    CLDTaskPtr run(const std::function<CLDTaskPtr()>& work);
    // Runs started so far.
    uint64_t runsStarted() const;

private:
    struct State {
        platform::Mutex mutex;
        CLDTaskPtr inFlight WT_GUARDED_BY(mutex);
        uint64_t runs WT_GUARDED_BY(mutex) = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
