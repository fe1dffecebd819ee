#pragma once
// Dispatch queues: FIFO queues of blocks run on the worker pool or, for the
// main queue, on the main run loop.
//
// - The main queue is serial and runs its blocks on the main thread while the
//   main run loop runs (in any common mode).
// - Global queues are concurrent, one per priority, over one fixed pool of
//   worker threads; higher priorities are served first.
// - Private queues are serial (one block at a time, in order) or concurrent
//   (barrier blocks run alone, after everything before them and before
//   everything after them). They run on their target queue, by default the
//   default-priority global queue; a serial target makes its sources mutually
//   exclusive with it.
//
// `sync` runs the block on the calling thread once the queue lets it (on the
// main thread for the main queue) and refuses, by throwing std::logic_error,
// a call that could only deadlock: onto a serial queue that the calling
// thread is already running (directly or through a target), onto the main
// queue from the main thread, or a barrier onto a concurrent queue the thread
// is running. Exceptions from a sync block reach the caller; from an async
// block they are logged.

#include "platform/foundation/Mutex.h"
#include "platform/runloop/Deadline.h"
#include "platform/runloop/PendingList.h"
#include "platform/runloop/SpinWait.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class DispatchGroup;

enum class DispatchPriority { High = 0, Default = 1, Low = 2, Background = 3 };

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    static std::shared_ptr<DispatchQueue> main();
    static std::shared_ptr<DispatchQueue> global(DispatchPriority priority = DispatchPriority::Default);
    // A null target means the default-priority global queue.
    static std::shared_ptr<DispatchQueue> createSerial(std::string label,
                                                       std::shared_ptr<DispatchQueue> target = nullptr);
    static std::shared_ptr<DispatchQueue> createConcurrent(std::string label,
                                                           std::shared_ptr<DispatchQueue> target = nullptr);
    // The innermost queue whose block the calling thread is running, or null.
    static std::shared_ptr<DispatchQueue> current();

    const std::string& label() const { return label_; }
    bool isSerial() const { return kind_ == Kind::Serial || kind_ == Kind::Main; }
    bool isMain() const { return kind_ == Kind::Main; }
    // True while the calling thread runs a block of this queue, directly or
    // through a queue that targets it. For debug checks of callback threads.
    bool isCurrent() const;

    void async(std::function<void()> block);
    void async(const std::shared_ptr<DispatchGroup>& group, std::function<void()> block);
    void sync(const std::function<void()>& block);
    // On a global or serial queue a barrier is an ordinary block.
    void asyncBarrier(std::function<void()> block);
    void syncBarrier(const std::function<void()>& block);
    // Submits the block asynchronously once the clock reaches the deadline.
    void after(Deadline deadline, std::function<void()> block);
    void asyncAfter(double seconds, std::function<void()> block);

    // Private queues only; a change applies to blocks started afterwards.
    // A target that would make a cycle is refused (logged).
    void setTarget(std::shared_ptr<DispatchQueue> target);
    std::shared_ptr<DispatchQueue> target() const;

    // Values attached to this queue under an address used as key.
    void setSpecific(const void* key, std::shared_ptr<void> value);
    std::shared_ptr<void> specific(const void* key) const;
    // The value for key on the current queue or, failing that, its targets.
    static std::shared_ptr<void> currentSpecific(const void* key);

    enum class Kind { Main, Global, Serial, Concurrent };

private:
    struct Key { // only the factories above can make queues
        explicit Key() = default;
    };

public:
    DispatchQueue(Key, Kind kind, std::string label, int priority, std::shared_ptr<DispatchQueue> target);

private:
    struct SyncHandoff;
    struct WorkItem {
        std::function<void()> block;
        bool barrier = false;
        std::shared_ptr<SyncHandoff> sync;
    };
    // A serial queue's block (or sync caller's turn) as it waits in the
    // queue's pending list; on a serial queue a barrier is an ordinary block.
    struct QueuedItem : PendingList::Node {
        QueuedItem(std::function<void()>&& work, std::shared_ptr<SyncHandoff> handoff)
            : block(std::move(work)), sync(std::move(handoff)) {}
        // Made by the producer, freed by whoever ran it: see HandoffMemory.h.
        static void* operator new(size_t size);
        static void operator delete(void* item) noexcept;
        std::function<void()> block;
        std::shared_ptr<SyncHandoff> sync;
    };
    friend struct DispatchFrames;

    void enqueue(std::function<void()>&& block, bool barrier, std::shared_ptr<SyncHandoff> sync = nullptr);
    void runBlock(const std::function<void()>& block, bool barrier);
    void finished(bool barrier);
    void grant(const std::shared_ptr<SyncHandoff>& handoff);
    void runSync(const std::function<void()>& block, bool barrier);
    bool wouldDeadlock(bool barrier) const;
    static void runGranted(SyncHandoff& handoff);

    // Serial queues (and the main queue), by their owner.
    void startSerial();
    void continueSerial();
    QueuedItem* takeSerial();
    void runSerialBlock(QueuedItem& node);
    void drainOnPool(unsigned targetChanges);
    bool settleThenLook() const;
    void runOneSerial();
    // Concurrent queues.
    void pump();
    void start(WorkItem item);
    void execute(WorkItem item);

    const Kind kind_;
    const std::string label_;
    const int priority_;

    mutable platform::Mutex lock_;
    std::shared_ptr<DispatchQueue> target_ WT_GUARDED_BY(lock_);
    std::atomic<unsigned> targetChanges_{0}; // written under lock_, read while draining
    std::map<const void*, std::shared_ptr<void>> specifics_ WT_GUARDED_BY(lock_);

    // A serial queue's blocks; the list's owner drains them.
    PendingList serialPending_;
    AdaptiveSpin drainSpin_{std::chrono::microseconds(20)};

    // A concurrent queue's blocks, under lock_.
    std::deque<WorkItem> pending_ WT_GUARDED_BY(lock_);
    int running_ WT_GUARDED_BY(lock_) = 0;
    bool barrierRunning_ WT_GUARDED_BY(lock_) = false;
};

} // namespace platform
