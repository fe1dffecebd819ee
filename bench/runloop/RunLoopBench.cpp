// Dispatch throughput (blocks per second through a serial queue, a concurrent
// queue and the global pool) and timer lateness on the real clock.

#include "platform/foundation/Clock.h"
#include "platform/runloop/DispatchGroup.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/DispatchSemaphore.h"
#include "platform/runloop/OperationQueue.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/runloop/Timer.h"

#include <benchmark/benchmark.h>

#include <atomic>

using namespace platform;

namespace {

constexpr int kBlocksPerBatch = 10'000;

// Submits a batch of trivial blocks and waits until all have run.
void runBatch(benchmark::State& state, const std::shared_ptr<DispatchQueue>& queue) {
    std::atomic<int> counter{0};
    for (auto _ : state) {
        auto group = DispatchGroup::create();
        for (int i = 0; i < kBlocksPerBatch; ++i)
            queue->async(group, [&counter] { counter.fetch_add(1, std::memory_order_relaxed); });
        group->wait();
    }
    state.SetItemsProcessed(state.iterations() * kBlocksPerBatch);
    benchmark::DoNotOptimize(counter.load());
}

void BM_SerialQueueThroughput(benchmark::State& state) {
    runBatch(state, DispatchQueue::createSerial("bench.serial"));
}

void BM_ConcurrentQueueThroughput(benchmark::State& state) {
    runBatch(state, DispatchQueue::createConcurrent("bench.concurrent"));
}

void BM_GlobalPoolThroughput(benchmark::State& state) {
    runBatch(state, DispatchQueue::global());
}

void BM_SerialOperationQueueThroughput(benchmark::State& state) {
    auto queue = OperationQueue::create("bench.operations");
    queue->setMaxConcurrentOperationCount(1);
    std::atomic<int> counter{0};
    for (auto _ : state) {
        for (int i = 0; i < kBlocksPerBatch; ++i)
            queue->addOperation([&counter] { counter.fetch_add(1, std::memory_order_relaxed); });
        queue->waitUntilAllOperationsAreFinished();
    }
    state.SetItemsProcessed(state.iterations() * kBlocksPerBatch);
}

// A sync round trip: the caller waits for its turn on a serial queue.
void BM_SerialQueueSync(benchmark::State& state) {
    auto queue = DispatchQueue::createSerial("bench.sync");
    int value = 0;
    for (auto _ : state)
        queue->sync([&value] { ++value; });
    benchmark::DoNotOptimize(value);
    state.SetItemsProcessed(state.iterations());
}

// Cross-thread perform into a worker's run loop and back.
void BM_RunLoopPerformRoundTrip(benchmark::State& state) {
    auto worker = Thread::startWithRunLoop("bench.perform");
    auto loop = worker->runLoop();
    DispatchSemaphore done(0);
    for (auto _ : state) {
        loop->perform([&done] { done.signal(); });
        done.wait();
    }
    worker->cancel();
    worker->join();
    state.SetItemsProcessed(state.iterations());
}

// How late a one-shot timer fires on the real clock (argument: delay in µs).
void BM_TimerLateness(benchmark::State& state) {
    const int64_t delay = state.range(0) * 1000;
    auto loop = RunLoop::current();
    double totalLateness = 0, worst = 0;
    for (auto _ : state) {
        bool fired = false;
        int64_t firedAt = 0;
        const Deadline due = Clock::monotonicNanos() + delay;
        loop->addTimer(Timer::createAt(due, 0, false, [&](Timer&) {
            firedAt = Clock::monotonicNanos();
            fired = true;
        }));
        loop->runUntil([&] { return fired; }, 5);
        const double lateness = double(firedAt - due) / 1000.0;
        totalLateness += lateness;
        worst = std::max(worst, lateness);
    }
    state.counters["late_us_mean"] = totalLateness / double(state.iterations());
    state.counters["late_us_worst"] = worst;
}

} // namespace

BENCHMARK(BM_SerialQueueThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConcurrentQueueThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlobalPoolThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SerialOperationQueueThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SerialQueueSync)->UseRealTime();
BENCHMARK(BM_RunLoopPerformRoundTrip)->UseRealTime();
BENCHMARK(BM_TimerLateness)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
