/*
 * Tests the task type: a task completes once, with a result, an error, an exception or a
 * cancellation, and then runs its continuations. A completion source owns a pending task and
 * completes it, and every continuation yields a further task that takes its outcome from the
 * block, from a task the block returns, or from the failure that kept the block from running.
 * Small helpers turn an Outcome into the matching completion call and the matching set of
 * expectations, so the tests can loop over outcomes. Later tests cover aggregates, cancellation
 * tokens, use from several threads, and the release of abandoned tasks.
 */
#include "CLDCore/Utility/CLDTask.h"
#include "CLDCore/Utility/CLDCancellationToken.h"
#include "CLDCore/Utility/CLDExecutor.h"

#include "support/LogCapture.h"

#include "platform/runloop/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <type_traits>
#include <thread>

using platform::Value;

namespace {

platform::ErrorPtr makeError(int64_t code) {
    return platform::Error::make("test", code);
}
CLDExceptionPtr makeException(const std::string& name) {
    return std::make_shared<platform::Exception>(name, "reason of " + name);
}

// The null forms are listed separately because a failure reported with a null pointer must still
// leave a faulted task that carries an error or exception.
enum class Outcome { Result, NilResult, Error, NullError, Exception, NullException, Cancelled };

// Completes the task through the try-set operation for the outcome.
bool completeAs(CLDTask& task, Outcome outcome) {
    // Passes on what the try-set call returned: true for the call that completed the task, false
    // when it was already complete. The values used here, "done", 7 and "Boom", are the ones that
    // later expectations look for.
    switch (outcome) {
    case Outcome::Result:
        return task.trySetResult(Value("done"));
    case Outcome::NilResult:
        return task.trySetResult(Value());
    case Outcome::Error:
        return task.trySetError(makeError(7));
    case Outcome::NullError:
        return task.trySetError(nullptr);
    case Outcome::Exception:
        return task.trySetException(makeException("Boom"));
    case Outcome::NullException:
        return task.trySetException(nullptr);
    case Outcome::Cancelled:
        return task.trySetCancelled();
    }
    // Reached only by a value outside the enum, since every enumerator returns above.
    return false;
}

// The source's raising form of the outcome.
void setThroughSource(CLDTaskCompletionSource& source, Outcome outcome) {
    // Meant for a task that is already complete, where each of these calls raises. "again" differs
    // from the "done" of completeAs, so a result that replaced the first would show up in
    // expectOutcome.
    switch (outcome) {
    case Outcome::Result:
        source.setResult(Value("again"));
        break;
    case Outcome::NilResult:
        source.setResult(Value());
        break;
    case Outcome::Error:
    case Outcome::NullError:
        source.setError(makeError(8));
        break;
    case Outcome::Exception:
    case Outcome::NullException:
        source.setException(makeException("Again"));
        break;
    case Outcome::Cancelled:
        source.cancel();
        break;
    }
}

// The message depends on the call that came too late, not on how the task was first completed.
const char* secondCompletionReason(Outcome outcome) {
    switch (outcome) {
    case Outcome::Result:
    case Outcome::NilResult:
        return "Cannot set the result on a completed task.";
    case Outcome::Error:
    case Outcome::NullError:
        return "Cannot set the error on a completed task.";
    case Outcome::Exception:
    case Outcome::NullException:
        return "Cannot set the exception on a completed task.";
    case Outcome::Cancelled:
        return "Cannot cancel a completed task.";
    }
    return "";
}

const Outcome kAllOutcomes[] = {Outcome::Result,    Outcome::NilResult, Outcome::Error,
                                Outcome::NullError, Outcome::Exception, Outcome::NullException,
                                Outcome::Cancelled};

void expectOutcome(const CLDTask& task, Outcome outcome) {
    EXPECT_TRUE(task.isCompleted());
    // The null forms count as failures too, and below they must show a non-null error or
    // exception. Error and exception exclude each other, and the result is nil except for
    // Outcome::Result, which has to carry "done"; tests that use this helper must complete their
    // task with that value.
    const bool failed = outcome == Outcome::Error || outcome == Outcome::NullError ||
                        outcome == Outcome::Exception || outcome == Outcome::NullException;
    EXPECT_EQ(task.isFaulted(), failed);
    EXPECT_EQ(task.isCancelled(), outcome == Outcome::Cancelled);
    EXPECT_EQ(task.error() != nullptr, outcome == Outcome::Error || outcome == Outcome::NullError);
    EXPECT_EQ(task.exception() != nullptr,
              outcome == Outcome::Exception || outcome == Outcome::NullException);
    EXPECT_EQ(task.result(), outcome == Outcome::Result ? Value("done") : Value());
}

TEST(CLDTask, CompletesOnceWithEachOutcome) {
    for (Outcome first : kAllOutcomes) {
        // The seven outcomes give 49 ordered pairs, including a repeat of the same outcome. Each
        // pair gets a fresh source, because a task cannot be reset.
        for (Outcome second : kAllOutcomes) {
            SCOPED_TRACE(testing::Message() << "first " << int(first) << " second " << int(second));
            CLDTaskCompletionSource source;
            const auto& task = source.task();
            EXPECT_FALSE(task->isCompleted());
            EXPECT_TRUE(completeAs(*task, first));
            // The late completion is tried twice, in two styles: the try-set form reports false,
            // and the source's form raises.
            EXPECT_FALSE(completeAs(*task, second));
            try {
                setThroughSource(source, second);
                // Reached only if the source did not throw. ADD_FAILURE records the failure and
                // lets the loop go on to the remaining pairs.
                ADD_FAILURE() << "a second completion must raise";
            } catch (const platform::Exception& e) {
                EXPECT_EQ(e.name(), "NSInternalInconsistencyException");
                EXPECT_EQ(e.reason(), secondCompletionReason(second));
            }
            expectOutcome(*task, first); // the first outcome stays
        }
    }
}

TEST(CLDTask, FailureWithoutErrorStillCarriesOne) {
    // Whoever reads a faulted task must never see it as a success.
    auto task = CLDTask::taskWithError(nullptr);
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->domain(), CLDTaskErrorDomain);
    EXPECT_EQ(task->error()->code(), CLDTaskErrorCodeMissingError);
    auto passedOn = task->continueWithSuccessBlock([](const CLDTaskPtr&) { return Value("ran"); });
    EXPECT_TRUE(passedOn->isFaulted());
    // The pointers are compared: the skipped continuation hands on the same error object and does
    // not wrap it. The aggregate below does likewise when it has a single error.
    EXPECT_EQ(passedOn->error(), task->error());
    auto aggregate = CLDTask::taskForCompletionOfAllTasks({CLDTask::taskWithResult(Value(1)), task});
    EXPECT_TRUE(aggregate->isFaulted());
    EXPECT_EQ(aggregate->error(), task->error());
}

TEST(CLDTask, ConstructorsAndVersion) {
    // expectOutcome checks that an error or exception is present, not which one, so code 1 and
    // name "X" are free choices.
    expectOutcome(*CLDTask::taskWithResult(Value("done")), Outcome::Result);
    expectOutcome(*CLDTask::taskWithResult(Value()), Outcome::NilResult);
    expectOutcome(*CLDTask::taskWithError(makeError(1)), Outcome::Error);
    expectOutcome(*CLDTask::taskWithException(makeException("X")), Outcome::Exception);
    expectOutcome(*CLDTask::cancelledTask(), Outcome::Cancelled);
    EXPECT_EQ(CLDTaskKit::version(), "1.5.0");
}

TEST(CLDTask, ContinuationsRunInOrderOnTheCompletingThread) {
    CLDTaskCompletionSource source;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::vector<CLDTaskPtr> continuations;
    for (int i = 0; i < 5; ++i)
        continuations.push_back(source.task()->continueWithBlock([&, i](const CLDTaskPtr& task) {
            // These vectors are written on the completing thread without a lock. That works
            // because the continuations run one after another there, and the test reads them only
            // after the join.
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            return Value(task->result().integerValue() + i);
        }));
    EXPECT_TRUE(order.empty());
    std::thread completer([&] { source.setResult(Value(10)); });
    // The id has to be taken before the join, since a joined std::thread reports an empty one.
    const auto completerId = completer.get_id();
    completer.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (auto id : threads)
        EXPECT_EQ(id, completerId);
    // Each continuation returned the task's result plus its own index, so number 3 holds 10 + 3 =
    // 13.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(continuations[i]->result(), Value(10 + i));

    // On a completed task the continuation runs before continueWithBlock returns.
    bool ran = false;
    auto inline_ = source.task()->continueWithBlock([&](const CLDTaskPtr&) {
        ran = true;
        return Value();
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(inline_->isCompleted());
}

TEST(CLDTask, ContinuationTakesOverAReturnedTask) {
    for (Outcome outcome : {Outcome::Result, Outcome::Error, Outcome::Exception, Outcome::Cancelled}) {
        SCOPED_TRACE(int(outcome));
        CLDTaskCompletionSource inner;
        // The antecedent is already complete, so the block runs at once and returns a task that is
        // still pending. The continuation then adopts that task's outcome instead of holding the
        // task as its result.
        auto continuation = CLDTask::taskWithResult(Value())->continueWithBlock(
            [&](const CLDTaskPtr&) -> Value { return inner.task(); });
        EXPECT_FALSE(continuation->isCompleted()); // waits for the returned task
        completeAs(*inner.task(), outcome);
        expectOutcome(*continuation, outcome);
        // A returned task that has already completed is taken over at once.
        auto direct = CLDTask::taskWithResult(Value())->continueWithBlock(
            [&](const CLDTaskPtr&) -> Value { return inner.task(); });
        expectOutcome(*direct, outcome);
    }
}

TEST(CLDTask, ThrowingContinuationFaultsWithTheException) {
    // The return type has to be spelled out, because a lambda that does nothing but throw would be
    // deduced as returning void.
    auto raised = CLDTask::taskWithResult(Value())->continueWithBlock(
        [](const CLDTaskPtr&) -> Value { throw platform::Exception("BadThing", "it broke"); });
    EXPECT_TRUE(raised->isFaulted());
    EXPECT_FALSE(raised->error());
    ASSERT_TRUE(raised->exception());
    EXPECT_EQ(raised->exception()->name(), "BadThing");
    EXPECT_EQ(raised->exception()->reason(), "it broke");

    // An exception from the standard library is converted, with its what() text as the reason.
    auto standard = CLDTask::taskWithResult(Value())->continueWithBlock(
        [](const CLDTaskPtr&) -> Value { throw std::runtime_error("standard failure"); });
    ASSERT_TRUE(standard->exception());
    EXPECT_EQ(standard->exception()->reason(), "standard failure");
}

TEST(CLDTask, SuccessBlockRunsOnlyAfterSuccess) {
    for (Outcome outcome : kAllOutcomes) {
        SCOPED_TRACE(int(outcome));
        CLDTaskCompletionSource source;
        bool called = false;
        auto continuation = source.task()->continueWithSuccessBlock([&](const CLDTaskPtr&) {
            called = true;
            return Value("done");
        });
        completeAs(*source.task(), outcome);
        // A nil result is still a success, so the block runs for it as well.
        const bool success = outcome == Outcome::Result || outcome == Outcome::NilResult;
        EXPECT_EQ(called, success);
        if (success) {
            expectOutcome(*continuation, Outcome::Result);
        } else {
            // When the block is skipped, the continuation repeats the source's state and shares
            // its error and exception objects.
            EXPECT_EQ(continuation->isCancelled(), source.task()->isCancelled());
            EXPECT_EQ(continuation->error(), source.task()->error());
            EXPECT_EQ(continuation->exception(), source.task()->exception());
        }
    }
}

TEST(CLDTask, CancellationTokenStopsContinuations) {
    CLDCancellationTokenSource tokens;
    tokens.cancel();
    bool called = false;
    // This one block serves the first four continuations here, so the flag has to remain false
    // through all of them.
    auto block = [&](const CLDTaskPtr&) {
        called = true;
        return Value();
    };
    // The token was cancelled beforehand. Even on a completed antecedent the block is skipped and
    // the continuation ends as cancelled, for both kinds of continuation.
    EXPECT_TRUE(
        CLDTask::taskWithResult(Value())->continueWithSuccessBlock(block, tokens.token())->isCancelled());
    EXPECT_TRUE(CLDTask::taskWithResult(Value())->continueWithBlock(block, tokens.token())->isCancelled());
    EXPECT_FALSE(called);

    // Cancelled between registration and completion: the block never runs.
    CLDCancellationTokenSource later;
    CLDTaskCompletionSource source;
    auto continuation = source.task()->continueWithBlock(block, later.token());
    // The order matters: the cancellation comes after the continuation was added and before the
    // task completes, so the token has to be consulted when the step runs, not merely when it is
    // registered.
    later.cancel();
    source.setResult(Value());
    EXPECT_TRUE(continuation->isCancelled());
    EXPECT_FALSE(called);

    // A token disposed before the step runs fails the continuation instead
    // of raising on whichever thread the executor uses.
    CLDCancellationTokenSource disposed;
    CLDTaskCompletionSource pending;
    auto failing = pending.task()->continueWithBlock(block, disposed.token());
    disposed.dispose();
    pending.setResult(Value());
    ASSERT_TRUE(failing->exception());
    EXPECT_EQ(failing->exception()->reason(), "Object already disposed");

    // The same when the token is disposed while a returned task is pending:
    // the continuation task completes instead of staying pending for ever.
    CLDCancellationTokenSource disposedLater;
    CLDTaskCompletionSource inner;
    auto chained = CLDTask::taskWithResult(Value())->continueWithBlock(
        [&](const CLDTaskPtr&) -> Value { return inner.task(); }, disposedLater.token());
    // The block has already run by now and its returned task is pending. The token is consulted
    // again when that task finishes, so the value 1 is not delivered and the exception takes its
    // place.
    disposedLater.dispose();
    inner.setResult(Value(1));
    ASSERT_TRUE(chained->exception());
    EXPECT_EQ(chained->exception()->reason(), "Object already disposed");
}

// One row of the table below. The error code and the exception name are read only when the
// expected outcome calls for them. A listed count of 0 means that a single failure is handed on as
// it is, without a list.
struct AggregateCase {
    const char* name;
    std::vector<Outcome> outcomes;
    Outcome expected;
    int64_t errorCode;         // for Outcome::Error
    std::string exceptionName; // for Outcome::Exception
    size_t listed;             // entries in the aggregate's list
};

TEST(CLDTask, CompletionOfAllTasks) {
    // The rows set out the precedence: an exception beats an error, and an error beats a
    // cancellation. One failure keeps its own code or name, such as 7 or "Boom", while two of the
    // winning kind are wrapped in an aggregate with a list. In the row with two exceptions the
    // error is not counted, so the list has 2 entries.
    const AggregateCase cases[] = {
        {"successes", {Outcome::Result, Outcome::NilResult}, Outcome::NilResult, 0, "", 0},
        {"one error", {Outcome::Result, Outcome::Error}, Outcome::Error, 7, "", 0},
        {"error and exception", {Outcome::Error, Outcome::Exception}, Outcome::Exception, 0, "Boom", 0},
        {"two errors", {Outcome::Error, Outcome::Error, Outcome::Result}, Outcome::Error, 80175001, "", 2},
        {"two exceptions",
         {Outcome::Exception, Outcome::Exception, Outcome::Error},
         Outcome::Exception,
         0,
         "CLDMultipleExceptionsException",
         2},
        {"cancelled and success", {Outcome::Cancelled, Outcome::Result}, Outcome::Cancelled, 0, "", 0},
        {"error beats cancellation", {Outcome::Cancelled, Outcome::Error}, Outcome::Error, 7, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CLDTaskCompletionSource> sources(c.outcomes.size());
        std::vector<CLDTaskPtr> tasks;
        for (auto& s : sources)
            tasks.push_back(s.task());
        auto all = CLDTask::taskForCompletionOfAllTasks(tasks);
        // Complete in reverse order: the lists follow completion order.
        for (size_t i = c.outcomes.size(); i-- > 0;) {
            // Checked before each completion, so the aggregate has to stay pending until the last
            // task is done, even when a failure is already known.
            EXPECT_FALSE(all->isCompleted());
            completeAs(*tasks[i], c.outcomes[i]);
        }
        ASSERT_TRUE(all->isCompleted());
        EXPECT_EQ(all->isCancelled(), c.expected == Outcome::Cancelled);
        if (c.expected == Outcome::Error) {
            ASSERT_TRUE(all->error());
            EXPECT_EQ(all->error()->code(), c.errorCode);
            if (c.listed) {
                EXPECT_EQ(all->error()->domain(), "tasks");
                auto list = all->error()->userInfoValue("errors");
                ASSERT_EQ(list.count(), c.listed);
            }
        }
        if (c.expected == Outcome::Exception) {
            ASSERT_TRUE(all->exception());
            EXPECT_EQ(all->exception()->name(), c.exceptionName);
            if (c.listed) {
                EXPECT_EQ(all->exception()->reason(), "There were multiple exceptions.");
                EXPECT_EQ(all->exception()->userInfo().get("exceptions").count(), c.listed);
            }
        }
        // A successful aggregate carries a nil result, although the first task of that row had the
        // result "done".
        if (c.expected == Outcome::NilResult)
            expectOutcome(*all, Outcome::NilResult);
    }
}

TEST(CLDTask, CompletionOfAllTasksOrdersAndShortcuts) {
    // With no tasks, or with tasks that are all complete, there is nothing to wait for and the
    // aggregate is complete on return.
    EXPECT_TRUE(CLDTask::taskForCompletionOfAllTasks({})->isCompleted());
    EXPECT_TRUE(CLDTask::taskForCompletionOfAllTasks({CLDTask::taskWithResult(Value(1))})->isCompleted());

    // Errors are listed in the order their tasks completed.
    CLDTaskCompletionSource first, second;
    auto all = CLDTask::taskForCompletionOfAllTasks({first.task(), second.task()});
    second.setError(makeError(2));
    first.setError(makeError(1));
    auto list = all->error()->userInfoValue("errors");
    EXPECT_EQ(list.at(0).as<platform::Error>()->code(), 2);
    EXPECT_EQ(list.at(1).as<platform::Error>()->code(), 1);

    auto results = CLDTask::taskForCompletionOfAllTasksWithResults({CLDTask::taskWithResult(Value("a")),
                                                                    CLDTask::taskWithResult(Value()),
                                                                    CLDTask::taskWithResult(Value("b"))});
    // A nil result becomes null in the array, so the entries keep the positions of their tasks:
    // "b" stays at index 2.
    EXPECT_EQ(results->result(), Value::makeArray({Value("a"), Value::null(), Value("b")}));
    // Without success throughout there is no array; the cancellation is passed on instead.
    EXPECT_TRUE(CLDTask::taskForCompletionOfAllTasksWithResults({CLDTask::cancelledTask()})->isCancelled());
}

TEST(CLDTask, CompletionOfAllTasksFromManyThreads) {
    constexpr int kTasks = 64;
    std::vector<CLDTaskCompletionSource> sources(kTasks);
    std::vector<CLDTaskPtr> tasks;
    for (auto& s : sources)
        tasks.push_back(s.task());
    auto all = CLDTask::taskForCompletionOfAllTasks(tasks);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Thread t takes tasks t, t + 4, t + 8 and so on, 16 each. No task is completed by two
            // threads, which matters because a second completion raises.
            for (int i = t; i < kTasks; i += 4) {
                if (i % 3 == 0)
                    sources[i].setError(makeError(i));
                else
                    sources[i].setResult(Value(i));
            }
        });
    for (auto& t : threads)
        t.join();
    all->waitUntilFinished();
    EXPECT_EQ(all->error()->code(), CLDTaskErrorCodeMultipleErrors);
    // The failing tasks are the multiples of 3 from 0 to 63, which makes 22. A count that was
    // short would mean that two threads reporting at the same time had lost an error.
    EXPECT_EQ(all->error()->userInfoValue("errors").count(), 22u);
}

TEST(CLDTask, ContinuationsRunWithTheLockLetGoSoAnotherThreadMayUseTheTask) {
    // A continuation, run on the completing thread, hands work to another
    // thread that reads the task, adds a continuation to it and waits for
    // it, and then waits for that work: the other thread sees the task
    // completed at once, its continuation runs straight away, and nothing
    // waits on the completing thread. The bound only ends a test that would
    // otherwise hang.
    CLDTaskCompletionSource source;
    std::mutex mutex;
    std::vector<std::string> order;
    // Called from the completing thread and from the other one, hence the lock around the shared
    // list.
    const auto note = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        order.push_back(what);
    };
    const auto& inline_ = CLDExecutor::immediateExecutor();
    std::promise<void> otherDone;
    std::thread other;
    source.task()->continueWithExecutor(inline_, [&](const CLDTaskPtr& task) {
        // The task is captured by value, so the new thread holds its own reference to it. The rest
        // is captured by reference and outlives the thread, which is joined before the test ends.
        other = std::thread([&, task] {
            note(task->isCompleted() ? "read completed" : "read pending");
            task->continueWithExecutor(inline_, [&](const CLDTaskPtr&) {
                note("added later");
                return Value();
            });
            task->waitUntilFinished();
            otherDone.set_value();
        });
        // Blocks the completing thread inside the first continuation until the other thread has
        // finished. If a lock of the task were held while continuations run, the other thread
        // could not get through its calls and this wait would run out.
        const bool done = otherDone.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        note(done ? "other thread done" : "other thread stuck");
        return Value();
    });
    source.task()->continueWithExecutor(inline_, [&](const CLDTaskPtr&) {
        note("second");
        return Value();
    });
    source.setResult(Value(1));
    other.join();
    // "second" comes last although it was registered before "added later": it has to wait for the
    // first continuation to return, whereas the late one runs immediately on the other thread.
    EXPECT_EQ(order, (std::vector<std::string>{"read completed", "added later", "other thread done", "second"}));
}

TEST(CLDTask, ContinuationsRunWhenTheFirstDropsTheLastOwner) {
    // The first continuation lets go of the only owner of the task; the
    // later ones still run and their tasks complete.
    auto source = std::make_shared<CLDTaskCompletionSource>();
    std::vector<CLDTaskPtr> continuations;
    // The block captures the shared pointer by reference, so resetting it here destroys the source
    // while setResult is still running on it. This continuation has to be added first, since they
    // run in the order of registration.
    continuations.push_back(source->task()->continueWithBlock([&](const CLDTaskPtr&) {
        source.reset();
        return Value(0);
    }));
    for (int i = 1; i < 3; ++i)
        continuations.push_back(
            source->task()->continueWithBlock([i](const CLDTaskPtr& task) { return Value(task->result().integerValue() + i); }));
    source->setResult(Value(10));
    EXPECT_FALSE(source);
    // The task's result is still readable after its owner has gone: 10 + 1 and 10 + 2.
    EXPECT_EQ(continuations[1]->result(), Value(11));
    EXPECT_EQ(continuations[2]->result(), Value(12));
}

TEST(CLDTask, WhateverABlockThrowsEveryContinuationCompletes) {
    CLDTaskCompletionSource source;
    // An int is not derived from any exception class, so there is no name or reason to take over
    // and the exception gets the generic name.
    auto throwsInt = source.task()->continueWithBlock([](const CLDTaskPtr&) -> Value { throw 42; });
    auto after = source.task()->continueWithBlock([](const CLDTaskPtr&) { return Value("ran"); });
    // Here the executor itself throws when it is handed the work, so the block never starts. The
    // failure lands in the continuation's task, which would otherwise stay pending.
    auto refused = source.task()->continueWithExecutor(
        CLDExecutor::executorWithBlock([](CLDExecutor::Work) { throw std::runtime_error("queue closed"); }),
        [](const CLDTaskPtr&) { return Value(); });
    // Nothing thrown by a block or an executor reaches the code that completes the task, and the
    // continuations after a throwing one still run.
    EXPECT_NO_THROW(source.setResult(Value()));
    ASSERT_TRUE(throwsInt->exception());
    EXPECT_EQ(throwsInt->exception()->name(), platform::kGenericException);
    EXPECT_EQ(after->result(), Value("ran"));
    ASSERT_TRUE(refused->exception());
    EXPECT_EQ(refused->exception()->reason(), "queue closed");
}

TEST(CLDTask, TasksExistOnlyBehindSharedPointers) {
    // Checked at compile time: a task cannot be created directly, so the factory functions and the
    // completion source are the ways to get one.
    static_assert(!std::is_default_constructible_v<CLDTask>);
    auto task = CLDTask::pendingTask();
    EXPECT_FALSE(task->isCompleted());
    auto continuation = task->continueWithBlock([](const CLDTaskPtr&) { return Value(1); });
    task->trySetResult(Value());
    EXPECT_EQ(continuation->result(), Value(1));
}

TEST(CLDTask, AbandonedPendingTaskIsReleasedWithItsContinuations) {
    // Weak pointers observe the two tasks without keeping them alive, so expired() shows whether
    // anything else still owns them.
    std::weak_ptr<CLDTask> antecedent, continuation;
    {
        CLDTaskCompletionSource source;
        antecedent = source.task();
        // The block would return its own antecedent, but the task is dropped while still pending
        // and the block never runs. Leaving the scope destroys the source, and both tasks must go
        // with it.
        continuation = source.task()->continueWithBlock([](const CLDTaskPtr& task) -> Value { return task; });
    }
    EXPECT_TRUE(antecedent.expired());
    EXPECT_TRUE(continuation.expired());
}

// Each pending continuation owns the task after it, so dropping the head of a
// long chain releases every link; that must not take a stack frame per link.
TEST(CLDTask, ALongChainOfPendingContinuationsIsReleasedWithoutExhaustingTheStack) {
    using Chain = CLDTaskPtr (*)(const CLDTaskPtr&);
    // Each link function captures nothing and so converts to a plain function pointer. Both kinds
    // of continuation are tried.
    const struct {
        const char* name;
        Chain link;
    } cases[] = {
        {"any outcome", [](const CLDTaskPtr& t) { return t->continueWithBlock([](const CLDTaskPtr&) { return Value(); }); }},
        {"success only",
         [](const CLDTaskPtr& t) { return t->continueWithSuccessBlock([](const CLDTaskPtr&) { return Value(); }); }},
    };
    // Enough links that releasing them by nested destructor calls could overflow the stack.
    constexpr int kLinks = 100'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::weak_ptr<CLDTask> head, tail;
        {
            auto source = std::make_unique<CLDTaskCompletionSource>();
            head = source->task();
            CLDTaskPtr last = source->task();
            for (int i = 0; i < kLinks; ++i)
                last = c.link(last);
            tail = last;
            // The last task has to be let go first. Then the chain hangs from the source alone,
            // and resetting that releases everything from head to tail.
            last.reset();
            source.reset();
        }
        EXPECT_TRUE(head.expired());
        EXPECT_TRUE(tail.expired());
    }
}

TEST(CLDTask, WaitUntilFinishedWakesOnCompletion) {
    CLDTaskCompletionSource source;
    // The completion may come before or during the wait, and both orders must let the wait return.
    // The result can be read before the join, because the wait returns only once the task is
    // complete.
    std::thread completer([&] { source.setResult(Value(3)); });
    source.task()->waitUntilFinished();
    EXPECT_EQ(source.task()->result(), Value(3));
    completer.join();
    CLDTask::cancelledTask()->waitUntilFinished(); // already complete: returns at once
}

TEST(CLDTask, WaitingOnTheMainThreadWarns) {
    ASSERT_TRUE(platform::isMainThread());
    testsupport::LogCapture capture;
    // The warning depends on the thread and not on the state of the task: it appears even though
    // this task is already complete. The same wait on a second thread adds no message, so exactly
    // one is expected.
    CLDTask::taskWithResult(Value())->waitUntilFinished();
    std::thread([] { CLDTask::taskWithResult(Value())->waitUntilFinished(); }).join();
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"Warning: A long-running operation is being executed on the main thread. \n"
                                       " Break on cldtask_warnBlockingOperationOnMainThread() to debug."});
}

TEST(CLDTask, Description) {
    CLDTaskCompletionSource source;
    const std::string pending = source.task()->description();
    // Only the prefix is compared, because the address changes between runs.
    EXPECT_EQ(pending.rfind("<CLDTask: 0x", 0), 0u) << pending;
    // While the task is pending the text ends after the faulted field; a result field appears once
    // it is complete.
    EXPECT_NE(pending.find("; completed = NO; cancelled = NO; faulted = NO;>"), std::string::npos) << pending;
    source.setResult(Value(42));
    EXPECT_NE(
        source.task()->description().find("; completed = YES; cancelled = NO; faulted = NO; result = 42>"),
        std::string::npos);
    // A faulted task also prints the result field, as (null), and leaves the error itself out of
    // it.
    EXPECT_NE(CLDTask::taskWithError(makeError(1))->description().find("faulted = YES; result = (null)>"),
              std::string::npos);
}

} // namespace
