// Continuation throughput: tasks completed per second through chains of
// continuations on the default executor.

#include "CLDCore/Utility/CLDTask.h"

#include <benchmark/benchmark.h>

using platform::Value;

namespace {

// Long inline chains may move to the global queue once the stack runs low.
void finish(const CLDTaskPtr& tail) {
    if (!tail->isCompleted())
        tail->waitUntilFinished();
    benchmark::DoNotOptimize(tail->result());
}

// A chain registered on a pending task, then completed: every link runs
// inline on the completing thread.
void BM_PendingChain(benchmark::State& state) {
    const auto length = state.range(0);
    for (auto _ : state) {
        CLDTaskCompletionSource source;
        CLDTaskPtr tail = source.task();
        for (int64_t i = 0; i < length; ++i)
            tail = tail->continueWithBlock(
                [](const CLDTaskPtr& task) { return Value(task->result().integerValue() + 1); });
        source.setResult(Value(0));
        finish(tail);
    }
    state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(BM_PendingChain)->Arg(10)->Arg(1000);

// Continuations added to completed tasks: each runs before the call returns.
void BM_CompletedChain(benchmark::State& state) {
    const auto length = state.range(0);
    for (auto _ : state) {
        CLDTaskPtr tail = CLDTask::taskWithResult(Value(0));
        for (int64_t i = 0; i < length; ++i)
            tail = tail->continueWithSuccessBlock(
                [](const CLDTaskPtr& task) { return Value(task->result().integerValue() + 1); });
        finish(tail);
    }
    state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(BM_CompletedChain)->Arg(1000);

// Each link returns a task the next one takes over.
void BM_ChainedTasks(benchmark::State& state) {
    const auto length = state.range(0);
    for (auto _ : state) {
        CLDTaskCompletionSource source;
        CLDTaskPtr tail = source.task();
        for (int64_t i = 0; i < length; ++i)
            tail = tail->continueWithBlock([](const CLDTaskPtr& task) -> Value {
                return CLDTask::taskWithResult(Value(task->result().integerValue() + 1));
            });
        source.setResult(Value(0));
        finish(tail);
    }
    state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(BM_ChainedTasks)->Arg(1000);

// Many tasks joined by the aggregate.
void BM_CompletionOfAll(benchmark::State& state) {
    const auto count = state.range(0);
    for (auto _ : state) {
        std::vector<CLDTaskCompletionSource> sources(static_cast<size_t>(count));
        std::vector<CLDTaskPtr> tasks;
        for (auto& s : sources)
            tasks.push_back(s.task());
        auto all = CLDTask::taskForCompletionOfAllTasks(tasks);
        for (auto& s : sources)
            s.setResult(Value());
        benchmark::DoNotOptimize(all->isCompleted());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CompletionOfAll)->Arg(1000);

} // namespace

BENCHMARK_MAIN();
