// Dispatch throughput and latency, each set beside yardsticks measured in the
// same run: a plain thread with a mutex and a condition variable doing the
// same hand-off (a list of std::function blocks it runs in order), in three
// ways of writing it:
//   - plain: the condition variable is signalled on every push and the worker
//     takes one block at a time;
//   - whole list: the worker takes every waiting block at once and the
//     producer signals only a worker that sleeps;
//   - spinning: as "whole list", and both the worker and the waiting sender
//     look for a while (20 us) before they sleep.
// Benchmarks:
//   - throughput: one producer submits a batch of trivial blocks, then waits
//     for a last block that signals it (a serial queue runs in order);
//   - round trip: a block sent to the other thread signals back, the sender
//     waits for it;
// then the concurrent queue and the global pool (batches under a group), a
// serial operation queue, sync, a run-loop perform round trip and timer
// lateness on the real clock. Ratios come last, against the best yardstick,
// with the machine's load.

#include "common/ProcessTiming.h"
#include "common/RecordingReporter.h"
#include "common/SummaryTable.h"
#include "platform/foundation/Clock.h"
#include "platform/runloop/DispatchGroup.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/DispatchSemaphore.h"
#include "platform/runloop/OperationQueue.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/runloop/Timer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace platform;

namespace {

constexpr int kBlocksPerBatch = 10'000;
constexpr int kRepetitions = 5;

// How a yardstick thread is written.
struct Style {
    const char* name;
    bool wholeList;                     // takes every waiting block at once
    bool signalsOnlySleepers;           // a push wakes the worker only when it sleeps
    std::chrono::microseconds spinning; // how long a waiter looks before it sleeps
};

constexpr std::array<Style, 3> kStyles{{
    {"plain", false, false, std::chrono::microseconds(0)},
    {"whole_list", true, true, std::chrono::microseconds(0)},
    {"spinning", true, true, std::chrono::microseconds(20)},
}};

// Looks at `ready` with a processor pause between looks for at most `spinning`.
template <class Ready> bool spinFor(std::chrono::microseconds spinning, Ready ready) {
    if (spinning.count() == 0)
        return false;
    const auto until = std::chrono::steady_clock::now() + spinning;
    do {
        for (int i = 0; i < 64; ++i) {
            if (ready())
                return true;
            __builtin_ia32_pause();
        }
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// The yardstick: one thread running std::function blocks from a list under a
// mutex, woken by a condition variable, written in one of the styles.
class YardstickThread {
public:
    explicit YardstickThread(const Style& style) : style_(style), thread_([this] { run(); }) {}
    ~YardstickThread() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void submit(std::function<void()> block) {
        bool wake = true;
        {
            std::lock_guard guard(lock_);
            blocks_.push_back(std::move(block));
            waiting_.store(blocks_.size(), std::memory_order_release);
            wake = !style_.signalsOnlySleepers || sleeping_;
        }
        if (wake)
            wake_.notify_one();
    }

private:
    void run() {
        std::deque<std::function<void()>> taken;
        std::unique_lock guard(lock_);
        for (;;) {
            if (blocks_.empty() && !stopping_) {
                guard.unlock();
                spinFor(style_.spinning, [&] { return waiting_.load(std::memory_order_acquire) > 0; });
                guard.lock();
                sleeping_ = true;
                wake_.wait(guard, [&] { return stopping_ || !blocks_.empty(); });
                sleeping_ = false;
            }
            if (blocks_.empty())
                return;
            if (style_.wholeList) {
                taken.swap(blocks_);
            } else {
                taken.push_back(std::move(blocks_.front()));
                blocks_.pop_front();
            }
            waiting_.store(blocks_.size(), std::memory_order_release);
            guard.unlock();
            for (auto& block : taken)
                block();
            taken.clear();
            guard.lock();
        }
    }

    const Style style_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> blocks_;
    std::atomic<size_t> waiting_{0};
    bool sleeping_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// The yardstick's way back: a flag under a mutex with a condition variable,
// looked at for a while before sleeping in the spinning style.
class YardstickSignal {
public:
    explicit YardstickSignal(const Style& style) : style_(style) {}
    void signal() {
        std::lock_guard guard(lock_);
        signalled_.store(true, std::memory_order_release);
        if (sleeping_ || !style_.signalsOnlySleepers)
            changed_.notify_one();
    }
    void wait() {
        spinFor(style_.spinning, [&] { return signalled_.load(std::memory_order_acquire); });
        std::unique_lock guard(lock_);
        sleeping_ = true;
        changed_.wait(guard, [&] { return signalled_.load(std::memory_order_relaxed); });
        sleeping_ = false;
        signalled_.store(false, std::memory_order_relaxed);
    }

private:
    const Style style_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::atomic<bool> signalled_{false};
    bool sleeping_ = false;
};

void yardstickThroughput(benchmark::State& state, const Style& style) {
    YardstickThread thread(style);
    YardstickSignal done(style);
    std::atomic<int> counter{0};
    for (auto _ : state) {
        for (int i = 0; i < kBlocksPerBatch; ++i)
            thread.submit([&counter] { counter.fetch_add(1, std::memory_order_relaxed); });
        thread.submit([&done] { done.signal(); });
        done.wait();
    }
    state.SetItemsProcessed(state.iterations() * kBlocksPerBatch);
}

void yardstickRoundTrip(benchmark::State& state, const Style& style) {
    YardstickThread thread(style);
    YardstickSignal done(style);
    for (auto _ : state) {
        thread.submit([&done] { done.signal(); });
        done.wait();
    }
    state.SetItemsProcessed(state.iterations());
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
BENCHMARK(BM_SerialQueueThroughput)->Unit(benchmark::kMillisecond) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_SerialQueueRoundTrip)->Unit(benchmark::kMicrosecond) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_RunLoopPerformRoundTrip)->Unit(benchmark::kMicrosecond) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_ConcurrentQueueThroughput)->Unit(benchmark::kMillisecond) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_GlobalPoolThroughput)->Unit(benchmark::kMillisecond) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_SerialOperationQueueThroughput)->Unit(benchmark::kMillisecond) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_SerialQueueSync) WT_MEDIAN_OF_RUNS;
BENCHMARK(BM_TimerLateness)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string throughputName(const Style& style) { return std::string("BM_YardstickThroughput/") + style.name; }
std::string roundTripName(const Style& style) { return std::string("BM_YardstickRoundTrip/") + style.name; }

int main(int argc, char** argv) {
    for (const Style& style : kStyles) {
        benchmark::RegisterBenchmark(throughputName(style).c_str(), yardstickThroughput, style)
            ->Unit(benchmark::kMillisecond) WT_MEDIAN_OF_RUNS;
        benchmark::RegisterBenchmark(roundTripName(style).c_str(), yardstickRoundTrip, style)
            ->Unit(benchmark::kMicrosecond) WT_MEDIAN_OF_RUNS;
    }
    benchmark::Initialize(&argc, argv);
    std::printf("%s at the start\n", bench::machineLoad().c_str());
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto rate = [&](const std::string& name) { return reporter.counter(name, "items_per_second"); };
    const auto micros = [&](const std::string& name) { return rate(name) > 0 ? 1e6 / rate(name) : 0.0; };
    std::printf("\nMedians of %d runs, ratios within this run against the best yardstick; %s at the end:\n",
                kRepetitions, bench::machineLoad().c_str());
    // The best of the yardsticks: the highest rate of blocks, the shortest round trip.
    const Style* fastest = nullptr;
    const Style* quickest = nullptr;
    for (const Style& style : kStyles) {
        std::printf("  yardstick %-10s %7.2f M blocks/s, round trip %6.1f us\n", style.name,
                    rate(throughputName(style)) / 1e6, micros(roundTripName(style)));
        if (rate(throughputName(style)) > 0 && (!fastest || rate(throughputName(style)) > rate(throughputName(*fastest))))
            fastest = &style;
        if (micros(roundTripName(style)) > 0 && (!quickest || micros(roundTripName(style)) < micros(roundTripName(*quickest))))
            quickest = &style;
    }
    const double queueRate = rate("BM_SerialQueueThroughput"), queueTrip = micros("BM_SerialQueueRoundTrip");
    if (queueRate > 0 && fastest) {
        const double best = rate(throughputName(*fastest));
        std::printf("  serial queue, one producer: %.2f M blocks/s = %.2fx the best yardstick's (%s) %.2f M/s "
                    "(goal >= 1x)\n",
                    queueRate / 1e6, queueRate / best, fastest->name, best / 1e6);
        bench::printRow({"serial queue: one producer, time per block", bench::formatted("%.1f ns", 1e9 / queueRate),
                         bench::formatted("best thread+mutex+cv (%s) %.1f ns", fastest->name, 1e9 / best),
                         bench::ratioText(best / queueRate), "<= 1x", bench::Compared::InProcessLoops});
    }
    if (queueTrip > 0 && quickest) {
        const double best = micros(roundTripName(*quickest));
        std::printf("  cross-thread round trip: serial queue %.1f us (goal < 10 us) = %.2fx the best yardstick's (%s) "
                    "%.1f us; run-loop perform %.1f us\n",
                    queueTrip, queueTrip / best, quickest->name, best, micros("BM_RunLoopPerformRoundTrip"));
        bench::printRow({"serial queue: cross-thread round trip", bench::formatted("%.2f us", queueTrip),
                         bench::formatted("best thread+mutex+cv (%s) %.2f us", quickest->name, best),
                         bench::ratioText(queueTrip / best), "< 10 us", bench::Compared::InProcessLoops});
    }
    benchmark::Shutdown();
    return 0;
}
