#include "platform/runloop/WorkerPool.h"

#include "platform/runloop/Activity.h"
#include "platform/runloop/Misuse.h"
#include "platform/runloop/SpinWait.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <pthread.h>
#include <string>
#include <thread>

namespace platform {
namespace {
thread_local bool onPoolWorker = false;
// Without a name of its own a worker would carry that of the thread that
// happened to start it (a thread name is inherited).
constexpr const char* kWorkerName = "dispatch-worker";
constexpr auto kSpareThreadLinger = std::chrono::seconds(2);
} // namespace

WorkerPool& WorkerPool::shared() {
    static auto* pool = new WorkerPool; // never destroyed: workers run until exit
    return *pool;
}

WorkerPool::WorkerPool() : baseThreads_(std::max(4u, std::thread::hardware_concurrency())) {}

size_t WorkerPool::queued() const {
    size_t count = 0;
    for (auto& queue : queues_)
        count += queue.size();
    return count;
}

void WorkerPool::spawnIfStarved() {
    if (queued() <= idle_ + spinning_)
        return; // a waiting worker will take it
    if (threads_ - blocked_ >= baseThreads_)
        return;
    ++threads_;
    std::thread([this] { workerMain(); }).detach();
}

void WorkerPool::submit(int priority, std::function<void()> work) {
    priority = std::clamp(priority, 0, kPriorities - 1);
    bool wake = false;
    {
        platform::MutexLock guard(lock_);
        queues_[priority].push_back(std::move(work));
        ++pending_;
        Activity::shared().noteWork();
        spawnIfStarved();
        // A spinning worker takes the work without a wake-up call, and with
        // no worker idle there is nobody to call.
        wake = queued() > spinning_ && idle_ > 0;
    }
    // Outside the lock: a worker woken while it is held would block on it again.
    if (wake)
        wakeups_.wakeOne();
}

bool WorkerPool::spinForWork(platform::UniqueLock& guard) {
    if (spinning_ > 0)
        return false;
    ++spinning_;
    guard.unlock();
    const bool found = spin_.spin([this] { return pending_.load(std::memory_order_acquire) > 0; });
    guard.lock();
    --spinning_;
    return found;
}

void WorkerPool::workerMain() {
    onPoolWorker = true;
    pthread_setname_np(pthread_self(), kWorkerName);
    Activity::Participation participating;
    Activity::Waiter idleWait;
    platform::UniqueLock guard(lock_);
    // Only a worker that has just run something watches for more: one that
    // was woken for work another worker took goes back to sleep at once.
    bool spunSinceWork = true;
    for (;;) {
        std::function<void()> work;
        for (auto& queue : queues_) {
            if (queue.empty())
                continue;
            work = std::move(queue.front());
            queue.pop_front();
            --pending_;
            break;
        }
        if (!work) {
            if (!spunSinceWork) {
                // Looks at the queues again either way: work submitted as the
                // spin gave up counted on this worker and woke nobody.
                spunSinceWork = true;
                spinForWork(guard);
                continue;
            }
            ++idle_;
            const WakeupWord::Ticket ticket = wakeups_.ticket();
            Activity::shared().beginWait(idleWait, kDistantFuture);
            guard.unlock();
            const bool timedOut = !wakeups_.sleep(ticket, kSpareThreadLinger);
            guard.lock();
            Activity::shared().endWait(idleWait);
            --idle_;
            if (timedOut && threads_ - blocked_ > baseThreads_ && queued() == 0) {
                --threads_;
                return;
            }
            continue;
        }
        spunSinceWork = false;
        guard.unlock();
        try {
            work();
        } catch (const std::exception& e) {
            reportMisuse(std::string("uncaught exception in a dispatched block: ") + e.what());
        } catch (...) {
            reportMisuse("uncaught exception in a dispatched block");
        }
        work = nullptr; // captured state is released outside the lock
        guard.lock();
    }
}

WorkerPool::BlockingRegion::BlockingRegion() : onWorker_(onPoolWorker) {
    if (!onWorker_)
        return;
    auto& pool = shared();
    platform::MutexLock guard(pool.lock_);
    ++pool.blocked_;
    pool.spawnIfStarved();
}

WorkerPool::BlockingRegion::~BlockingRegion() {
    if (!onWorker_)
        return;
    auto& pool = shared();
    platform::MutexLock guard(pool.lock_);
    --pool.blocked_;
}

} // namespace platform
