/*
 * Lets concurrent callers share one run by handing out the task of a completion source. The first
 * caller registers that task under the lock, then starts the work and has its outcome copied to
 * the source.
 */
#include "CLDCore/Authentication/CLDCoalescedTask.h"

#include <exception>

CLDTaskPtr CLDCoalescedTask::run(const std::function<CLDTaskPtr()>& work) {
    auto source = CLDTaskCompletionSource::taskCompletionSource();
    {
        platform::MutexLock lock(state_->mutex);
        if (state_->inFlight) return state_->inFlight;
        state_->inFlight = source->task();
        ++state_->runs;
    }
    CLDTaskPtr started;
    try {
        // Called with the lock released, so work that itself calls run gets the task in flight
        // instead of waiting on the mutex.
        started = work();
    } catch (const platform::Exception& exception) {
        started = CLDTask::taskWithException(std::make_shared<platform::Exception>(exception));
    } catch (const std::exception& exception) {
        started = CLDTask::taskWithException(std::make_shared<platform::Exception>("NSGenericException", exception.what()));
    }
    if (!started) started = CLDTask::taskWithResult({});
    started->continueWithBlock([state = state_, source](const CLDTaskPtr& task) -> platform::Value {
        {
            // The slot is emptied before the source completes: a continuation that calls run again
            // then starts a new run rather than getting the finished one.
            platform::MutexLock lock(state->mutex);
            state->inFlight.reset();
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
    platform::MutexLock lock(state_->mutex);
    return state_->runs;
}
