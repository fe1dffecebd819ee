#include "CLDCore/Utility/CLDTask.h"

#include "CLDCore/Utility/CLDCancellationToken.h"
#include "CLDCore/Utility/CLDExecutor.h"

#include "platform/foundation/Log.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/Thread.h"

#include <atomic>
#include <cstdio>

using platform::Value;

namespace {

constexpr const char* kInternalInconsistency = "NSInternalInconsistencyException";

CLDExceptionPtr exceptionFromCurrent() {
    try {
        throw;
    } catch (const platform::Exception& e) {
        return std::make_shared<platform::Exception>(e);
    } catch (const std::exception& e) {
        // Work that fails with any standard exception fails its task rather
        // than the thread the executor ran it on.
        return std::make_shared<platform::Exception>(platform::kGenericException, e.what());
    } catch (...) {
        // Whatever else was thrown fails the task the same way.
        return std::make_shared<platform::Exception>(platform::kGenericException,
                                                     "A block threw something that is not an exception.");
    }
}

// Takes the outcome of `from` (completed) over into `to`. A token disposed
// meanwhile raises when asked; that failure completes `to` as well, so the
// continuation task never stays pending.
void transferOutcome(const CLDTaskPtr& from, CLDTask& to, const CLDCancellationTokenPtr& token) {
    bool cancelled;
    try {
        cancelled = (token && token->isCancellationRequested()) || from->isCancelled();
    } catch (...) {
        to.trySetException(exceptionFromCurrent());
        return;
    }
    if (cancelled)
        to.trySetCancelled();
    else if (auto exception = from->exception())
        to.trySetException(exception);
    else if (auto error = from->error())
        to.trySetError(error);
    else
        to.trySetResult(from->result());
}

} // namespace

CLDTaskPtr CLDTask::pendingTask() {
    return std::make_shared<CLDTask>(ConstructionKey());
}

CLDTaskPtr CLDTask::taskWithResult(Value result) {
    auto task = pendingTask();
    task->trySetResult(std::move(result));
    return task;
}

CLDTaskPtr CLDTask::taskWithError(platform::ErrorPtr error) {
    auto task = pendingTask();
    task->trySetError(std::move(error));
    return task;
}

CLDTaskPtr CLDTask::taskWithException(CLDExceptionPtr exception) {
    auto task = pendingTask();
    task->trySetException(std::move(exception));
    return task;
}

CLDTaskPtr CLDTask::cancelledTask() {
    auto task = pendingTask();
    task->trySetCancelled();
    return task;
}

CLDTask::~CLDTask() {
    if (callbacks_.empty())
        return;
    // The first destructor on this thread drains; those that run while it
    // drains (the next links of the chain) only hand their continuations
    // over, so the depth stays the same for a chain of any length.
    static thread_local std::vector<Callbacks>* draining = nullptr;
    if (draining) {
        draining->push_back(std::move(callbacks_));
        return;
    }
    std::vector<Callbacks> released;
    released.push_back(std::move(callbacks_));
    draining = &released;
    while (!released.empty()) {
        Callbacks next = std::move(released.back());
        released.pop_back();
        next.clear();
    }
    draining = nullptr;
}

CLDTaskPtr CLDTask::self() {
    return std::static_pointer_cast<CLDTask>(shared_from_this());
}

Value CLDTask::result() const {
    platform::MutexLock guard(lock_);
    return result_;
}

platform::ErrorPtr CLDTask::error() const {
    platform::MutexLock guard(lock_);
    return error_;
}

CLDExceptionPtr CLDTask::exception() const {
    platform::MutexLock guard(lock_);
    return exception_;
}

bool CLDTask::isCancelled() const {
    platform::MutexLock guard(lock_);
    return state_ == State::Cancelled;
}

bool CLDTask::isFaulted() const {
    platform::MutexLock guard(lock_);
    return state_ == State::Failed;
}

bool CLDTask::isCompleted() const {
    platform::MutexLock guard(lock_);
    return state_ != State::Pending;
}

template <class Store> bool CLDTask::complete(State state, Store&& store) {
    // A continuation may drop the last other owner of this task (its
    // completion source, say): the later ones still receive it, and the lock
    // is let go before the task can go.
    const CLDTaskPtr keepAlive = self();
    Callbacks callbacks;
    {
        platform::MutexLock guard(lock_);
        if (state_ != State::Pending)
            return false;
        state_ = state;
        store();
        {
            platform::MutexLock wake(conditionMutex_);
            signalled_ = true;
        }
        callbacks.swap(callbacks_);
    }
    completedCondition_.notify_all();
    // In registration order, on this thread, with the lock let go: a
    // continuation may read this task, add to it or wait on another thread
    // that does.
    for (auto& callback : callbacks)
        callback(keepAlive);
    return true;
}

bool CLDTask::trySetResult(Value result) {
    return complete(State::Succeeded, [&]() WT_REQUIRES(lock_) { result_ = std::move(result); });
}

bool CLDTask::trySetError(platform::ErrorPtr error) {
    if (!error)
        error = platform::Error::withDescription(CLDTaskErrorDomain, CLDTaskErrorCodeMissingError,
                                                 "The task failed without an error.");
    return complete(State::Failed, [&]() WT_REQUIRES(lock_) { error_ = std::move(error); });
}

bool CLDTask::trySetException(CLDExceptionPtr exception) {
    if (!exception)
        exception = std::make_shared<platform::Exception>(platform::kGenericException,
                                                          "The task failed without an exception.");
    return complete(State::Failed, [&]() WT_REQUIRES(lock_) { exception_ = std::move(exception); });
}

bool CLDTask::trySetCancelled() {
    return complete(State::Cancelled, [] {});
}

CLDTaskPtr CLDTask::continueWithExecutor(const CLDExecutorPtr& executor, ContinuationBlock block,
                                         const CLDCancellationTokenPtr& token) {
    auto source = std::make_shared<CLDTaskCompletionSource>();
    auto step = [source, token, block = std::move(block)](const CLDTaskPtr& antecedent) {
        Value returned;
        try {
            // A disposed token raises when asked; that failure belongs to
            // the continuation task, not to the executor's thread.
            if (token && token->isCancellationRequested()) {
                source->trySetCancelled();
                return;
            }
            returned = block(antecedent);
        } catch (...) {
            source->trySetException(exceptionFromCurrent());
            return;
        }
        auto chained = returned.as<CLDTask>();
        if (!chained) {
            source->trySetResult(std::move(returned));
        } else if (chained->isCompleted()) {
            transferOutcome(chained, *source->task(), token);
        } else {
            chained->continueWithBlock([source, token](const CLDTaskPtr& finished) {
                transferOutcome(finished, *source->task(), token);
                return Value();
            });
        }
    };
    auto handOff = [executor = executor ? executor : CLDExecutor::defaultExecutor(), source,
                    step = std::move(step)](const CLDTaskPtr& antecedent) {
        try {
            executor->execute([step, antecedent] { step(antecedent); });
        } catch (...) {
            // An executor that refuses the work fails the continuation task
            // instead of leaving it pending or raising into the completer.
            source->trySetException(exceptionFromCurrent());
        }
    };

    platform::UniqueLock guard(lock_);
    if (state_ == State::Pending) {
        // The stored closure does not hold this task, so a pending task that
        // everyone dropped is released with its continuations; completion
        // hands the task in and keeps it alive while they run.
        callbacks_.push_back(std::move(handOff));
        return source->task();
    }
    guard.unlock();
    handOff(self());
    return source->task();
}

CLDTaskPtr CLDTask::continueWithBlock(ContinuationBlock block, const CLDCancellationTokenPtr& token) {
    return continueWithExecutor(CLDExecutor::defaultExecutor(), std::move(block), token);
}

CLDTaskPtr CLDTask::continueWithExecutorWithSuccessBlock(const CLDExecutorPtr& executor,
                                                         ContinuationBlock block,
                                                         const CLDCancellationTokenPtr& token) {
    if (token && token->isCancellationRequested())
        return cancelledTask();
    return continueWithExecutor(
        executor,
        [block = std::move(block)](const CLDTaskPtr& task) -> Value {
            // Handing back the antecedent itself passes its failure or
            // cancellation on to the continuation task.
            if (task->isFaulted() || task->isCancelled())
                return task;
            return block(task);
        },
        token);
}

CLDTaskPtr CLDTask::continueWithSuccessBlock(ContinuationBlock block, const CLDCancellationTokenPtr& token) {
    return continueWithExecutorWithSuccessBlock(CLDExecutor::defaultExecutor(), std::move(block), token);
}

CLDTaskPtr CLDTask::taskForCompletionOfAllTasks(const std::vector<CLDTaskPtr>& tasks) {
    if (tasks.empty())
        return taskWithResult(Value());

    struct Aggregate {
        platform::Mutex lock;
        std::vector<platform::ErrorPtr> errors WT_GUARDED_BY(lock);
        std::vector<CLDExceptionPtr> exceptions WT_GUARDED_BY(lock);
        std::atomic<int32_t> cancelled{0};
        std::atomic<int32_t> remaining;
        CLDTaskCompletionSource source;

        void finish() {
            // Every other task has completed and recorded its outcome; the
            // lists are read under the monitor, and the source is completed
            // after letting go of it, so no continuation runs under it.
            std::vector<platform::ErrorPtr> allErrors;
            std::vector<CLDExceptionPtr> allExceptions;
            {
                platform::MutexLock guard(lock);
                allErrors.swap(errors);
                allExceptions.swap(exceptions);
            }
            if (allExceptions.size() == 1) {
                source.setException(allExceptions.front());
            } else if (allExceptions.size() > 1) {
                auto list = Value::makeArray();
                for (const auto& e : allExceptions)
                    list.append(Value(e));
                source.setException(std::make_shared<platform::Exception>(
                    CLDTaskMultipleExceptionsException, "There were multiple exceptions.",
                    Value::makeDictionary({{CLDTaskMultipleExceptionsUserInfoExceptionsKey, list}})));
            } else if (allErrors.size() == 1) {
                source.setError(allErrors.front());
            } else if (allErrors.size() > 1) {
                auto list = Value::makeArray();
                for (const auto& e : allErrors)
                    list.append(Value(e));
                source.setError(platform::Error::make(
                    CLDTaskErrorDomain, CLDTaskErrorCodeMultipleErrors,
                    Value::makeDictionary({{CLDTaskMultipleErrorsUserInfoErrorsKey, list}})));
            } else if (cancelled.load() > 0) {
                source.cancel();
            } else {
                source.setResult(Value());
            }
        }
    };
    auto aggregate = std::make_shared<Aggregate>();
    aggregate->remaining.store(static_cast<int32_t>(tasks.size()));
    auto result = aggregate->source.task();
    for (const auto& task : tasks) {
        task->continueWithBlock([aggregate](const CLDTaskPtr& finished) {
            if (auto exception = finished->exception()) {
                platform::MutexLock guard(aggregate->lock);
                aggregate->exceptions.push_back(exception);
            } else if (auto error = finished->error()) {
                platform::MutexLock guard(aggregate->lock);
                aggregate->errors.push_back(error);
            } else if (finished->isCancelled()) {
                aggregate->cancelled.fetch_add(1);
            }
            if (aggregate->remaining.fetch_sub(1) == 1)
                aggregate->finish();
            return Value();
        });
    }
    return result;
}

CLDTaskPtr CLDTask::taskForCompletionOfAllTasksWithResults(const std::vector<CLDTaskPtr>& tasks) {
    return taskForCompletionOfAllTasks(tasks)->continueWithSuccessBlock([tasks](const CLDTaskPtr&) {
        auto results = Value::makeArray();
        for (const auto& task : tasks) {
            Value result = task->result();
            results.append(result.isNil() ? Value::null() : result);
        }
        return results;
    });
}

CLDTaskPtr CLDTask::taskWithDelay(int32_t millis) {
    return taskWithDelay(millis, nullptr);
}

CLDTaskPtr CLDTask::taskWithDelay(int32_t millis, const CLDCancellationTokenPtr& token) {
    if (token && token->isCancellationRequested())
        return cancelledTask();
    auto source = std::make_shared<CLDTaskCompletionSource>();
    const int64_t nanos = static_cast<int64_t>(millis) * 1'000'000;
    platform::DispatchQueue::global()->after(platform::deadlineAfterNanos(nanos), [source, token] {
        // A token disposed meanwhile no longer answers; its owner has stopped
        // caring, so the delay simply ends.
        bool cancelled = false;
        if (token) {
            try {
                cancelled = token->isCancellationRequested();
            } catch (const platform::Exception&) {
            }
        }
        if (cancelled)
            source->trySetCancelled();
        else
            source->trySetResult(Value());
    });
    return source->task();
}

CLDTaskPtr CLDTask::taskFromExecutor(const CLDExecutorPtr& executor, std::function<Value()> block) {
    return taskWithResult(Value())->continueWithExecutor(
        executor, [block = std::move(block)](const CLDTaskPtr&) { return block(); });
}

void CLDTask::waitUntilFinished() {
    if (platform::isMainThread())
        cldtask_warnBlockingOperationOnMainThread();
    platform::UniqueLock guard(lock_);
    if (state_ != State::Pending)
        return;
    // The condition's mutex is taken before the task's lock is let go, and
    // completion signals under both, so no completion falls in between.
    platform::UniqueLock wait(conditionMutex_);
    guard.unlock();
    completedCondition_.wait(wait, [this] {
        conditionMutex_.assertHeld(); // the wait asks with the lock taken again
        return signalled_;
    });
}

std::string CLDTask::description() const {
    std::string resultPart;
    bool completed, cancelled, faulted;
    {
        platform::MutexLock guard(lock_);
        completed = state_ != State::Pending;
        cancelled = state_ == State::Cancelled;
        faulted = state_ == State::Failed;
        if (completed)
            resultPart = " result = " + result_.description();
    }
    const auto yesNo = [](bool flag) { return flag ? "YES" : "NO"; };
    char head[160];
    std::snprintf(head, sizeof head, "<CLDTask: %p; completed = %s; cancelled = %s; faulted = %s;",
                  static_cast<const void*>(this), yesNo(completed), yesNo(cancelled), yesNo(faulted));
    return head + resultPart + ">";
}

void cldtask_warnBlockingOperationOnMainThread() {
    platform::Log::write("Warning: A long-running operation is being executed on the main thread. \n"
                         " Break on cldtask_warnBlockingOperationOnMainThread() to debug.");
}

void CLDTaskCompletionSource::setResult(Value result) {
    if (!task_->trySetResult(std::move(result)))
        throw platform::Exception(kInternalInconsistency, "Cannot set the result on a completed task.");
}

void CLDTaskCompletionSource::setError(platform::ErrorPtr error) {
    if (!task_->trySetError(std::move(error)))
        throw platform::Exception(kInternalInconsistency, "Cannot set the error on a completed task.");
}

void CLDTaskCompletionSource::setException(CLDExceptionPtr exception) {
    if (!task_->trySetException(std::move(exception)))
        throw platform::Exception(kInternalInconsistency, "Cannot set the exception on a completed task.");
}

void CLDTaskCompletionSource::cancel() {
    if (!task_->trySetCancelled())
        throw platform::Exception(kInternalInconsistency, "Cannot cancel a completed task.");
}
