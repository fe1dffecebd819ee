// Dispatch throughput and latency, each set beside a yardstick measured in the
// same run: a plain thread with a mutex and a condition variable doing the
// same hand-off (a queue of std::function blocks it runs in order).
//   - throughput: one producer submits a batch of trivial blocks, then waits
//     for a last block that signals it (a serial queue runs in order);
//   - round trip: a block sent to the other thread signals back, the sender
//     waits for it;
// then the concurrent queue and the global pool (batches under a group), a
// serial operation queue, sync, a run-loop perform round trip and timer
// lateness on the real clock. Ratios come last, with the machine's load.

#include "common/ProcessTiming.h"
#include "common/RecordingReporter.h"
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
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

using namespace platform;

namespace {

constexpr int kBlocksPerBatch = 10'000;
constexpr int kRepetitions = 5;

// The yardstick: one thread running std::function blocks from a deque under a
// mutex, woken by a condition variable.
class PlainThread {
public:
    PlainThread() : thread_([this] { run(); }) {}
    ~PlainThread() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void submit(std::function<void()> block) {
        {
            std::lock_guard guard(lock_);
            blocks_.push_back(std::move(block));
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock guard(lock_);
        for (;;) {
            wake_.wait(guard, [&] { return stopping_ || !blocks_.empty(); });
            if (blocks_.empty())
                return;
            auto block = std::move(blocks_.front());
            blocks_.pop_front();
            guard.unlock();
            block();
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> blocks_;
    bool stopping_ = false;
    std::thread thread_;
};

// The yardstick's way back: a flag under a mutex with a condition variable.
class PlainSignal {
public:
    void signal() {
        std::lock_guard guard(lock_);
        signalled_ = true;
        changed_.notify_one();
    }
    void wait() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return signalled_; });
        signalled_ = false;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

void BM_PlainThreadThroughput(benchmark::State& state) {
    PlainThread thread;
    PlainSignal done;
    std::atomic<int> counter{0};
    for (auto _ : state) {
        for (int i = 0; i < kBlocksPerBatch; ++i)
            thread.submit([&counter] { counter.fetch_add(1, std::memory_order_relaxed); });
        thread.submit([&done] { done.signal(); });
        done.wait();
    }
    state.SetItemsProcessed(state.iterations() * kBlocksPerBatch);
}

void BM_SerialQueueThroughput(benchmark::State& state) {
    auto queue = DispatchQueue::createSerial("bench.serial");
    DispatchSemaphore done(0);
    std::atomic<int> counter{0};
    for (auto _ : state) {
        for (int i = 0; i < kBlocksPerBatch; ++i)
            queue->async([&counter] { counter.fetch_add(1, std::memory_order_relaxed); });
        queue->async([&done] { done.signal(); });
        done.wait();
    }
    state.SetItemsProcessed(state.iterations() * kBlocksPerBatch);
}

void BM_PlainThreadRoundTrip(benchmark::State& state) {
    PlainThread thread;
    PlainSignal done;
    for (auto _ : state) {
        thread.submit([&done] { done.signal(); });
        done.wait();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SerialQueueRoundTrip(benchmark::State& state) {
    auto queue = DispatchQueue::createSerial("bench.roundtrip");
    DispatchSemaphore done(0);
    for (auto _ : state) {
        queue->async([&done] { done.signal(); });
        done.wait();
    }
    state.SetItemsProcessed(state.iterations());
}

// Submits a batch of trivial blocks under a group and waits until all have run.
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

// A sync call onto an idle serial queue (it runs on the calling thread).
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

#define WT_MEDIAN_OF_RUNS ->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->UseRealTime()
BENCHMARK(BM_PlainThreadThroughput)->Unit(benchmark::kMillisecond) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_SerialQueueThroughput)->Unit(benchmark::kMillisecond) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_PlainThreadRoundTrip)->Unit(benchmark::kMicrosecond) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_SerialQueueRoundTrip)->Unit(benchmark::kMicrosecond) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_RunLoopPerformRoundTrip)->Unit(benchmark::kMicrosecond) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_ConcurrentQueueThroughput)->Unit(benchmark::kMillisecond) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_GlobalPoolThroughput)->Unit(benchmark::kMillisecond) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_SerialOperationQueueThroughput)->Unit(benchmark::kMillisecond) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_SerialQueueSync) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_TimerLateness)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("%s at the start\n", bench::machineLoad().c_str());
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto rate = [&](const char* name) { return reporter.counter(name, "items_per_second"); };
    const auto micros = [&](const char* name) { return rate(name) > 0 ? 1e6 / rate(name) : 0.0; };
    std::printf("\nMedians of %d runs, ratios within this run; %s at the end:\n", kRepetitions,
                bench::machineLoad().c_str());
    if (rate("BM_SerialQueueThroughput") > 0 && rate("BM_PlainThreadThroughput") > 0)
        std::printf("  serial queue, one producer: %.2f M blocks/s = %.2fx the plain thread's %.2f M/s (goal >= 1x)\n",
                    rate("BM_SerialQueueThroughput") / 1e6,
                    rate("BM_SerialQueueThroughput") / rate("BM_PlainThreadThroughput"),
                    rate("BM_PlainThreadThroughput") / 1e6);
    if (micros("BM_SerialQueueRoundTrip") > 0 && micros("BM_PlainThreadRoundTrip") > 0)
        std::printf("  cross-thread round trip: serial queue %.1f us (goal < 10 us), plain thread %.1f us (%.2fx), "
                    "run-loop perform %.1f us\n",
                    micros("BM_SerialQueueRoundTrip"), micros("BM_PlainThreadRoundTrip"),
                    micros("BM_SerialQueueRoundTrip") / micros("BM_PlainThreadRoundTrip"),
                    micros("BM_RunLoopPerformRoundTrip"));
    benchmark::Shutdown();
    return 0;
}
