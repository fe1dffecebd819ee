/*
 * Shares one task among concurrent callers: the first publishes it under mutex_ and starts the
 * work, and a continuation copies the outcome into it.
 */
#include "CLDCore/Authentication/Providers/CLDCoalescedTask.h"

CLDTaskPtr CLDCoalescedTask::run(const std::function<CLDTaskPtr()>& work) {
    auto source = CLDTaskCompletionSource::taskCompletionSource();
    {
        // Checking and publishing under one lock keeps two callers from both starting a run.
        std::lock_guard lock(mutex_);
        if (inFlight_) return inFlight_;
        inFlight_ = source->task();
        ++runs_;
    }
    CLDTaskPtr started;
    try {
        // Runs without the lock, since work that finishes at once may run the continuation right
        // here, and that locks mutex_ again.
        started = work();
    } catch (const platform::Exception& exception) {
        // Without this conversion a throw would leave inFlight_ set, and later callers would wait
        // on a task that never ends.
        started = CLDTask::taskWithException(std::make_shared<platform::Exception>(exception));
    }
    started->continueWithBlock([this, source](const CLDTaskPtr& task) -> platform::Value {
        {
            // Reset before the source completes, so a caller that reacts to the outcome can start
            // a new run.
            std::lock_guard lock(mutex_);
            inFlight_.reset();
        }
        if (task->exception()) source->trySetException(task->exception());
        else if (task->error()) source->trySetError(task->error());
        else if (task->isCancelled()) source->trySetCancelled();
        else source->trySetResult(task->result());
        return {};
    });
    return source->task();
}

uint64_t CLDCoalescedTask::runsStarted() const {
    std::lock_guard lock(mutex_);
    return runs_;
}
