#include "platform/runloop/DispatchQueue.h"

#include "platform/runloop/ClockWait.h"

#include "platform/runloop/DispatchGroup.h"
#include "platform/runloop/HandoffMemory.h"
#include "platform/runloop/Misuse.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/runloop/Timer.h"
#include "platform/runloop/WorkerPool.h"

#include <climits>
#include <condition_variable>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

namespace platform {

// The queues whose blocks the calling thread is running, innermost last.
struct DispatchFrames {
    struct Frame {
        DispatchQueue* queue;
        bool barrier;
    };
    static std::vector<Frame>& stack() {
        thread_local std::vector<Frame> frames;
        return frames;
    }
    // The thread's stack keeps its capacity, so entering a frame allocates nothing.
    DispatchFrames(std::initializer_list<Frame> frames) : count_(frames.size()) {
        auto& all = stack();
        all.insert(all.end(), frames.begin(), frames.end());
    }
    explicit DispatchFrames(const std::vector<Frame>& frames) : count_(frames.size()) {
        auto& all = stack();
        all.insert(all.end(), frames.begin(), frames.end());
    }
    ~DispatchFrames() { stack().resize(stack().size() - count_); }
    DispatchFrames(const DispatchFrames&) = delete;
    DispatchFrames& operator=(const DispatchFrames&) = delete;

private:
    size_t count_;
};

struct DispatchQueue::SyncHandoff {
    const std::function<void()>* block = nullptr;
    bool barrier = false;
    std::vector<std::shared_ptr<DispatchQueue>> acquired; // destination first, then its targets
    std::exception_ptr error;

    platform::Mutex lock;
    std::condition_variable_any changed;
    enum class State { Waiting, Granted, Done } state WT_GUARDED_BY(lock) = State::Waiting;

    void moveTo(State next) {
        {
            platform::MutexLock guard(lock);
            state = next;
        }
        notifyWaiters(changed);
    }
};

namespace {

// A serial queue on the pool keeps its worker while blocks keep coming; after
// this many it hands the worker back whenever other work waits in the pool.
constexpr int kSerialBatch = 64;
// A draining worker that has caught up with its producer waits this many
// processor pauses (about 0.2 us here) before it looks again.
constexpr int kSettlePauses = 8;

std::shared_ptr<RunLoop> afterLoop() {
    // Delayed blocks wait as timers on one internal thread, then go to their queue.
    static auto* loop = new std::shared_ptr<RunLoop>(Thread::startWithRunLoop("dispatch.after")->runLoop());
    return *loop;
}

} // namespace

void* DispatchQueue::QueuedItem::operator new(size_t size) {
    static_assert(sizeof(QueuedItem) <= handoff::kItemSize && alignof(QueuedItem) <= 8,
                  "queued blocks are kept for reuse");
    return handoff::allocate(size);
}
void DispatchQueue::QueuedItem::operator delete(void* item) noexcept {
    handoff::deallocate(item);
}

DispatchQueue::DispatchQueue(Key, Kind kind, std::string label, int priority,
                             std::shared_ptr<DispatchQueue> target)
    : kind_(kind), label_(std::move(label)), priority_(priority), target_(std::move(target)) {}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static auto* queue = new std::shared_ptr<DispatchQueue>(
        std::make_shared<DispatchQueue>(Key(), Kind::Main, "main", 0, nullptr));
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(DispatchPriority priority) {
    static auto* queues = [] {
        static const char* const labels[] = {"global.high", "global.default", "global.low",
                                             "global.background"};
        auto* all = new std::vector<std::shared_ptr<DispatchQueue>>;
        for (int i = 0; i < WorkerPool::kPriorities; ++i)
            all->push_back(std::make_shared<DispatchQueue>(Key(), Kind::Global, labels[i], i, nullptr));
        return all;
    }();
    return (*queues)[size_t(priority)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial(std::string label,
                                                           std::shared_ptr<DispatchQueue> target) {
    return std::make_shared<DispatchQueue>(Key(), Kind::Serial, std::move(label), 0,
                                           target ? target : global());
}

std::shared_ptr<DispatchQueue> DispatchQueue::createConcurrent(std::string label,
                                                               std::shared_ptr<DispatchQueue> target) {
    return std::make_shared<DispatchQueue>(Key(), Kind::Concurrent, std::move(label), 0,
                                           target ? target : global());
}

std::shared_ptr<DispatchQueue> DispatchQueue::current() {
    auto& frames = DispatchFrames::stack();
    return frames.empty() ? nullptr : frames.back().queue->shared_from_this();
}

bool DispatchQueue::isCurrent() const {
    for (auto& frame : DispatchFrames::stack())
        if (frame.queue == this)
            return true;
    return false;
}

std::shared_ptr<DispatchQueue> DispatchQueue::target() const {
    platform::MutexLock guard(lock_);
    return target_;
}

void DispatchQueue::setTarget(std::shared_ptr<DispatchQueue> target) {
    if (kind_ == Kind::Main || kind_ == Kind::Global) {
        reportMisuse("the target of queue '" + label_ + "' cannot be changed; refused");
        return;
    }
    if (!target)
        target = global();
    for (auto q = target; q; q = q->target()) {
        if (q.get() == this) {
            reportMisuse("targeting queue '" + target->label() + "' from '" + label_ +
                         "' would make a cycle; refused");
            return;
        }
    }
    platform::MutexLock guard(lock_);
    target_ = std::move(target);
    targetChanges_.fetch_add(1, std::memory_order_relaxed);
}

void DispatchQueue::setSpecific(const void* key, std::shared_ptr<void> value) {
    platform::MutexLock guard(lock_);
    if (value)
        specifics_[key] = std::move(value);
    else
        specifics_.erase(key);
}

std::shared_ptr<void> DispatchQueue::specific(const void* key) const {
    platform::MutexLock guard(lock_);
    auto it = specifics_.find(key);
    return it == specifics_.end() ? nullptr : it->second;
}

std::shared_ptr<void> DispatchQueue::currentSpecific(const void* key) {
    for (auto q = current(); q; q = q->target())
        if (auto value = q->specific(key))
            return value;
    return nullptr;
}

// ---- submitting ----

void DispatchQueue::async(std::function<void()> block) {
    if (kind_ == Kind::Global) {
        auto self = shared_from_this();
        WorkerPool::shared().submit(priority_, [self, block = std::move(block)] {
            DispatchFrames frames{{self.get(), false}};
            block();
        });
        return;
    }
    enqueue(std::move(block), false);
}

void DispatchQueue::async(const std::shared_ptr<DispatchGroup>& group, std::function<void()> block) {
    if (!group)
        return async(std::move(block));
    group->enter();
    async([group, block = std::move(block)] {
        struct Leave {
            DispatchGroup& group;
            ~Leave() { group.leave(); }
        } leave{*group};
        block();
    });
}

void DispatchQueue::asyncBarrier(std::function<void()> block) {
    if (kind_ == Kind::Global)
        return async(std::move(block));
    enqueue(std::move(block), true);
}

void DispatchQueue::after(Deadline deadline, std::function<void()> block) {
    auto self = shared_from_this();
    auto timer =
        Timer::createAt(deadline, 0, false, [self, block = std::move(block)](Timer&) { self->async(block); });
    afterLoop()->addTimer(timer, RunLoop::kCommonModes);
}

void DispatchQueue::asyncAfter(double seconds, std::function<void()> block) {
    after(deadlineAfter(seconds), std::move(block));
}

void DispatchQueue::sync(const std::function<void()>& block) {
    runSync(block, false);
}
void DispatchQueue::syncBarrier(const std::function<void()>& block) {
    runSync(block, true);
}

// ---- draining ----

void DispatchQueue::enqueue(std::function<void()>&& block, bool barrier, std::shared_ptr<SyncHandoff> sync) {
    if (isSerial()) {
        // The push that finds the queue idle starts it; a busy queue's owner
        // takes the block in its turn.
        if (serialPending_.push(new QueuedItem{std::move(block), std::move(sync)}))
            startSerial();
        return;
    }
    {
        platform::MutexLock guard(lock_);
        pending_.push_back({std::move(block), barrier, std::move(sync)});
    }
    pump();
}

// The owner of a serial queue with a block visible starts its next step: a
// sync caller whose turn it is runs on its own thread; otherwise the blocks
// run on the main run loop (main queue), drained on a pool worker (a global
// target), or one per block sent to the target queue.
void DispatchQueue::startSerial() {
    if (static_cast<QueuedItem*>(serialPending_.next())->sync) {
        // Held here: the caller's turn may be over, and the item freed, before grant returns.
        auto handoff = std::move(takeSerial()->sync);
        return grant(handoff);
    }
    if (kind_ == Kind::Main) {
        // The main queue lives as long as the process: the request refers to
        // it plainly (a shared pointer in it would cost a block of memory).
        // So does the main run loop: it is held by reference, and the request
        // goes in for the common modes as it is, with no mode named to look up.
        static RunLoop& mainLoop = *RunLoop::main();
        mainLoop.schedulePerform({[this] { runOneSerial(); }, true, {}});
        return;
    }
    auto self = shared_from_this();
    std::shared_ptr<DispatchQueue> target;
    unsigned targetChanges = 0;
    {
        platform::MutexLock guard(lock_);
        target = target_;
        targetChanges = targetChanges_.load(std::memory_order_relaxed);
    }
    if (target->kind_ == Kind::Global) {
        // Straight to the pool, in one wrapper, running as the global queue too.
        WorkerPool::shared().submit(target->priority_, [self, target, targetChanges] {
            DispatchFrames frames{{target.get(), false}};
            self->drainOnPool(targetChanges);
        });
        return;
    }
    target->async([self] { self->runOneSerial(); });
}

// The owner takes the next block; the one before it leaves the list and is freed.
DispatchQueue::QueuedItem* DispatchQueue::takeSerial() {
    delete static_cast<QueuedItem*>(serialPending_.advance());
    return static_cast<QueuedItem*>(serialPending_.head());
}

// Runs a block taken from a serial queue and lets go of what it captured
// before the next block runs (the item itself stays until then, as the
// list's head).
void DispatchQueue::runSerialBlock(QueuedItem& node) {
    runBlock(node.block, false);
    node.block = nullptr;
}

// The owner of a serial queue is done with a block: it starts the next step,
// or gives the queue up when nothing is left.
void DispatchQueue::continueSerial() {
    if (!serialPending_.visible()) {
        PendingList::Node* retired = nullptr;
        if (serialPending_.giveUp(retired))
            return delete static_cast<QueuedItem*>(retired);
        serialPending_.waitForNext();
    }
    startSerial();
}

void DispatchQueue::runOneSerial() {
    runSerialBlock(*takeSerial());
    continueSerial();
}

// Looking at the list's end while the producer writes there slows both
// threads down (the memory goes back and forth between them); after a short
// wait, a stream of blocks has gathered a few to run in one go, for a fraction
// of a microsecond more latency on a lone block.
bool DispatchQueue::settleThenLook() const {
    for (int i = 0; i < kSettlePauses; ++i)
        cpuRelax();
    return serialPending_.visible();
}

// Runs the serial queue's blocks on this pool worker while they keep coming,
// until a sync caller's turn comes (it runs on its own thread), a block moves
// the queue to another target, or, once a batch has run, other work waits in
// the pool. Out of blocks, it watches briefly for the next one (the producer
// is often a moment behind) before it gives the queue up.
void DispatchQueue::drainOnPool(unsigned targetChanges) {
    for (int ran = 0;;) {
        if (!serialPending_.visible() && !settleThenLook() &&
            !drainSpin_.spin([this] { return serialPending_.visible(); })) {
            PendingList::Node* retired = nullptr;
            if (serialPending_.giveUp(retired))
                return delete static_cast<QueuedItem*>(retired); // the queue is idle
            serialPending_.waitForNext();
        }
        auto* node = takeSerial();
        if (node->sync) {
            auto handoff = std::move(node->sync);
            return grant(handoff);
        }
        runSerialBlock(*node);
        // A block that moved the queue sends the rest through the new target;
        // after a batch, other work waiting in the pool gets this worker.
        if (targetChanges_.load(std::memory_order_relaxed) != targetChanges ||
            (++ran >= kSerialBatch && WorkerPool::shared().pending() > 0))
            return continueSerial();
    }
}

// Concurrent queues start what their width and barriers allow.
void DispatchQueue::pump() {
    std::vector<WorkItem> ready;
    {
        platform::MutexLock guard(lock_);
        while (!pending_.empty() && !barrierRunning_) {
            if (pending_.front().barrier) {
                if (running_ != 0)
                    break;
                barrierRunning_ = true;
                ++running_;
                ready.push_back(std::move(pending_.front()));
                pending_.pop_front();
                break;
            }
            ++running_;
            ready.push_back(std::move(pending_.front()));
            pending_.pop_front();
        }
    }
    for (auto& item : ready)
        start(std::move(item));
}

void DispatchQueue::start(WorkItem item) {
    if (item.sync)
        return grant(item.sync);
    auto self = shared_from_this();
    auto target = this->target();
    if (target->kind_ == Kind::Global) {
        WorkerPool::shared().submit(target->priority_, [self, target, item = std::move(item)]() mutable {
            DispatchFrames frames{{target.get(), false}};
            self->execute(std::move(item));
        });
        return;
    }
    target->enqueue([self, item = std::move(item)]() mutable { self->execute(std::move(item)); }, false);
}

void DispatchQueue::runBlock(const std::function<void()>& block, bool barrier) {
    DispatchFrames frames{{this, barrier}};
    try {
        block();
    } catch (const std::exception& e) {
        reportUncaughtException("uncaught exception in a block on queue '" + label_ + "': " + e.what());
    } catch (...) {
        reportUncaughtException("uncaught exception in a block on queue '" + label_ + "'");
    }
}

void DispatchQueue::execute(WorkItem item) {
    runBlock(item.block, item.barrier);
    finished(item.barrier);
}

// A block (or a sync caller's turn) of this queue is over.
void DispatchQueue::finished(bool barrier) {
    if (isSerial())
        return continueSerial();
    {
        platform::MutexLock guard(lock_);
        --running_;
        if (barrier)
            barrierRunning_ = false;
    }
    pump();
}

// ---- sync ----

bool DispatchQueue::wouldDeadlock(bool barrier) const {
    const auto& frames = DispatchFrames::stack();
    for (auto q = std::const_pointer_cast<DispatchQueue>(shared_from_this()); q; q = q->target()) {
        if (q->kind_ == Kind::Main && isMainThread())
            return true;
        for (auto& frame : frames) {
            if (frame.queue != q.get())
                continue;
            if (q->isSerial() || frame.barrier || (q.get() == this && barrier))
                return true;
        }
    }
    return false;
}

void DispatchQueue::grant(const std::shared_ptr<SyncHandoff>& handoff) {
    handoff->acquired.push_back(shared_from_this());
    if (kind_ == Kind::Main) {
        // Blocks sent to the main queue run on the main thread.
        RunLoop::main()->perform(
            [handoff] {
                runGranted(*handoff);
                handoff->moveTo(SyncHandoff::State::Done);
            },
            RunLoop::kCommonModes);
        return;
    }
    auto target = this->target();
    if (target->kind_ == Kind::Global)
        handoff->moveTo(SyncHandoff::State::Granted);
    else
        target->enqueue(nullptr, false, handoff);
}

void DispatchQueue::runGranted(SyncHandoff& handoff) {
    {
        std::vector<DispatchFrames::Frame> frames;
        for (size_t i = handoff.acquired.size(); i-- > 0;)
            frames.push_back({handoff.acquired[i].get(), i == 0 && handoff.barrier});
        DispatchFrames scope(frames);
        try {
            (*handoff.block)();
        } catch (...) {
            handoff.error = std::current_exception();
        }
    }
    for (size_t i = 0; i < handoff.acquired.size(); ++i)
        handoff.acquired[i]->finished(i == 0 && handoff.barrier);
}

void DispatchQueue::runSync(const std::function<void()>& block, bool barrier) {
    if (kind_ == Kind::Global) {
        DispatchFrames frames{{this, false}};
        block();
        return;
    }
    if (wouldDeadlock(barrier))
        throw std::logic_error("dispatch sync onto queue '" + label_ +
                               "' from a thread that is running it would deadlock; refused");
    auto handoff = std::make_shared<SyncHandoff>();
    handoff->block = &block;
    handoff->barrier = barrier;
    enqueue(nullptr, barrier, handoff);
    SyncHandoff::State state;
    {
        platform::UniqueLock guard(handoff->lock);
        waitUntilDeadline(guard, handoff->changed, kDistantFuture, [&] {
            handoff->lock.assertHeld(); // the wait asks with the lock taken again
            return handoff->state != SyncHandoff::State::Waiting;
        });
        state = handoff->state;
    }
    if (state == SyncHandoff::State::Granted)
        runGranted(*handoff);
    if (handoff->error)
        std::rethrow_exception(handoff->error);
}

} // namespace platform
