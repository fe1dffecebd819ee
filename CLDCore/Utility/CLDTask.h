#pragma once
// The one asynchronous result of the cloud SDK. A task completes exactly once,
// with a result (nil allowed), an error, an exception or cancellation, and
// then never changes. Callers read the outcome or chain further work with
// continuations, which run on an executor once the task has completed.

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CLDTask;
class CLDExecutor;
class CLDCancellationToken;
using CLDTaskPtr = std::shared_ptr<CLDTask>;
using CLDExecutorPtr = std::shared_ptr<CLDExecutor>;
using CLDCancellationTokenPtr = std::shared_ptr<CLDCancellationToken>;
using CLDExceptionPtr = std::shared_ptr<platform::Exception>;

// Error domain of the errors tasks make.
inline constexpr const char* CLDTaskErrorDomain = "tasks";
// Code of the aggregate error of several failed tasks; user information
// "errors" lists them.
inline constexpr int64_t CLDTaskErrorCodeMultipleErrors = 80175001;
// Code of the error that stands in when a task is failed without an error,
// so that no failure is ever read as a success.
inline constexpr int64_t CLDTaskErrorCodeMissingError = 80175002;
// The aggregate exception of several tasks that raised; user information
// "exceptions" lists them.
inline constexpr const char* CLDTaskMultipleExceptionsException = "CLDMultipleExceptionsException";
inline constexpr const char* CLDTaskMultipleErrorsUserInfoErrorsKey = "errors";
inline constexpr const char* CLDTaskMultipleExceptionsUserInfoExceptionsKey = "exceptions";

// Version of the task library.
struct CLDTaskKit {
    static std::string version() { return "1.5.0"; }
};

class CLDTask : public platform::Object {
public:
    // A continuation receives the completed antecedent and returns a plain
    // value (nil allowed) or a task wrapped in a Value, whose outcome the
    // continuation task then takes over.
    using ContinuationBlock = std::function<platform::Value(const CLDTaskPtr& task)>;

    // Tasks live only behind shared pointers (continuations hand the task
    // itself to their blocks): make them through these factories.
    class ConstructionKey {
        friend class CLDTask;
        ConstructionKey() = default;
    };
    explicit CLDTask(ConstructionKey) {}
    // Releases the continuations of a task that never completed. Each owns
    // the task after it, so a dropped chain of any length is let go in a
    // loop rather than one nested destructor per link.
    ~CLDTask() override;

    // A pending task; complete it through trySet... (usually via a
    // CLDTaskCompletionSource).
    static CLDTaskPtr pendingTask();

    static CLDTaskPtr taskWithResult(platform::Value result);
    static CLDTaskPtr taskWithError(platform::ErrorPtr error);
    static CLDTaskPtr taskWithException(CLDExceptionPtr exception);
    static CLDTaskPtr cancelledTask();

    // Completes when every task has: with the single exception, else the
    // aggregate exception, else the single error, else the aggregate error,
    // else cancellation when any was cancelled, else a nil result.
    static CLDTaskPtr taskForCompletionOfAllTasks(const std::vector<CLDTaskPtr>& tasks);
    // The same, with the list of results in input order (nil as the null placeholder).
    static CLDTaskPtr taskForCompletionOfAllTasksWithResults(const std::vector<CLDTaskPtr>& tasks);
    // A nil result after the delay (milliseconds) on the platform clock.
    static CLDTaskPtr taskWithDelay(int32_t millis);
    // The same; cancelled instead when the token's cancellation has been
    // requested by the time the delay ends (or already at the call).
    static CLDTaskPtr taskWithDelay(int32_t millis, const CLDCancellationTokenPtr& token);
    // The task of running the block on the executor.
    static CLDTaskPtr taskFromExecutor(const CLDExecutorPtr& executor,
                                       std::function<platform::Value()> block);

    platform::Value result() const;
    platform::ErrorPtr error() const;
    CLDExceptionPtr exception() const;
    bool isCancelled() const;
    bool isFaulted() const;
    bool isCompleted() const;

    // Each returns true when it completed the task, false when the task had
    // already completed. A null error or exception is replaced by a generic
    // one, so a faulted task always carries what failed.
    bool trySetResult(platform::Value result) WT_EXCLUDES(lock_);
    bool trySetError(platform::ErrorPtr error) WT_EXCLUDES(lock_);
    bool trySetException(CLDExceptionPtr exception) WT_EXCLUDES(lock_);
    bool trySetCancelled() WT_EXCLUDES(lock_);

    // Continuations for any outcome. The default executor is used when none is
    // given. With a token whose cancellation was requested before the block
    // runs, the continuation task is cancelled and the block never runs.
    CLDTaskPtr continueWithExecutor(const CLDExecutorPtr& executor, ContinuationBlock block,
                                    const CLDCancellationTokenPtr& token = nullptr);
    CLDTaskPtr continueWithBlock(ContinuationBlock block, const CLDCancellationTokenPtr& token = nullptr) WT_EXCLUDES(lock_);
    // Continuations for success only: a faulted or cancelled antecedent passes
    // its outcome on without running the block.
    CLDTaskPtr continueWithExecutorWithSuccessBlock(const CLDExecutorPtr& executor, ContinuationBlock block,
                                                    const CLDCancellationTokenPtr& token = nullptr);
    CLDTaskPtr continueWithSuccessBlock(ContinuationBlock block,
                                        const CLDCancellationTokenPtr& token = nullptr);

    // Blocks the calling thread until the task has completed (on the main
    // thread it logs a warning first, then blocks all the same).
    void waitUntilFinished() WT_EXCLUDES(lock_);
    // "<CLDTask: 0x...; completed = YES; cancelled = NO; faulted = NO; result = ...>"
    std::string description() const override;

private:
    enum class State { Pending, Succeeded, Failed, Cancelled };

    template <class Store> bool complete(State state, Store&& store) WT_EXCLUDES(lock_);
    CLDTaskPtr self();

    // Guards every field; never held while a continuation runs. Once the
    // outcome is set, readers see it at once, and a continuation added from
    // then on runs straight away on the thread that adds it.
    mutable platform::Mutex lock_;
    // Wakes waitUntilFinished; `signalled_` is guarded by its own mutex.
    platform::Mutex conditionMutex_;
    std::condition_variable_any completedCondition_;
    bool signalled_ WT_GUARDED_BY(conditionMutex_) = false;
    State state_ WT_GUARDED_BY(lock_) = State::Pending;
    platform::Value result_ WT_GUARDED_BY(lock_);
    platform::ErrorPtr error_ WT_GUARDED_BY(lock_);
    CLDExceptionPtr exception_ WT_GUARDED_BY(lock_);
    // Each receives the completed task, which the completing call keeps alive
    // until every continuation has been handed to its executor.
    using Callbacks = std::vector<std::function<void(const CLDTaskPtr&)>>;
    Callbacks callbacks_ WT_GUARDED_BY(lock_);
};

// Logs that a blocking wait happens on the main thread. A function of its
// own so that a debugger can stop on it.
void cldtask_warnBlockingOperationOnMainThread();

// The producer side of a task: the code doing the work holds the source,
// hands out its task and completes it once.
class CLDTaskCompletionSource {
public:
    CLDTaskCompletionSource() : task_(CLDTask::pendingTask()) {}
    static std::shared_ptr<CLDTaskCompletionSource> taskCompletionSource() {
        return std::make_shared<CLDTaskCompletionSource>();
    }

    const CLDTaskPtr& task() const { return task_; }

    // Complete the task; completing it a second time is misuse and throws
    // platform::Exception "NSInternalInconsistencyException".
    void setResult(platform::Value result);
    void setError(platform::ErrorPtr error);
    void setException(CLDExceptionPtr exception);
    void cancel();

    bool trySetResult(platform::Value result) { return task_->trySetResult(std::move(result)); }
    bool trySetError(platform::ErrorPtr error) { return task_->trySetError(std::move(error)); }
    bool trySetException(CLDExceptionPtr exception) { return task_->trySetException(std::move(exception)); }
    bool trySetCancelled() { return task_->trySetCancelled(); }

private:
    CLDTaskPtr task_;
};
