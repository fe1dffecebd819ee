#pragma once
// Internal: the fixed pool of worker threads behind the global dispatch
// queues. Work is taken highest priority first. A worker that blocks inside
// the dispatch machinery (sync, group or semaphore waits) is replaced for the
// time it blocks, so blocked work cannot starve the work it waits for; the
// extra threads leave again after a while without work.

#include "platform/foundation/Mutex.h"
#include "platform/runloop/SpinWait.h"
#include "platform/runloop/WakeupWord.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

class WorkerPool {
public:
    static constexpr int kPriorities = 4;
    static WorkerPool& shared();

    void submit(int priority, std::function<void()> work);
    // Blocks submitted and not yet taken by a worker.
    size_t pending() const { return pending_.load(); }

    // Marks the calling thread as blocked while it lives (no effect off the pool).
    class BlockingRegion {
    public:
        BlockingRegion();
        ~BlockingRegion();
        BlockingRegion(const BlockingRegion&) = delete;
        BlockingRegion& operator=(const BlockingRegion&) = delete;

    private:
        bool onWorker_;
    };

private:
    WorkerPool();
    void workerMain();
    void spawnIfStarved() WT_REQUIRES(lock_);
    // Lock held; watches for new work without it for a moment. False when
    // another worker already watches or nothing came (the caller looks at the
    // queues again before it sleeps).
    // Lets the caller's lock go while it spins, and takes it again.
    bool spinForWork(platform::UniqueLock& guard) WT_NO_THREAD_SAFETY_ANALYSIS;
    size_t queued() const WT_REQUIRES(lock_);

    const size_t baseThreads_;
    mutable platform::Mutex lock_;
    WakeupWord wakeups_; // idle workers sleep on it
    std::deque<std::function<void()>> queues_[kPriorities] WT_GUARDED_BY(lock_);
    size_t threads_ WT_GUARDED_BY(lock_) = 0;
    size_t idle_ WT_GUARDED_BY(lock_) = 0;
    size_t spinning_ WT_GUARDED_BY(lock_) = 0;
    // A worker that has just run out of work watches for more for up to 50 us
    // before it sleeps (one worker at a time).
    AdaptiveSpin spin_{std::chrono::microseconds(50)};
    size_t blocked_ WT_GUARDED_BY(lock_) = 0;
    std::atomic<size_t> pending_{0};
};

} // namespace platform
