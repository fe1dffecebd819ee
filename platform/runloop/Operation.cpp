/*
 * Takes an operation once from Ready through Executing to Finished. start() makes the first step
 * and runs main(); finish() makes the second, called by start() for synchronous work and by the
 * subclass for asynchronous work. The state changes under lock_, while callbacks run after it is
 * released.
 */
#include "platform/runloop/Operation.h"

#include "platform/runloop/ClockWait.h"

#include "platform/runloop/Misuse.h"
#include "platform/runloop/WorkerPool.h"

namespace platform {
namespace {
thread_local const Operation* runningOperation = nullptr;
} // namespace

bool Operation::isExecuting() const {
    platform::MutexLock guard(lock_);
    return state_ == State::Executing;
}

bool Operation::isFinished() const {
    platform::MutexLock guard(lock_);
    return state_ == State::Finished;
}

void Operation::setCompletionBlock(std::function<void()> block) {
    platform::MutexLock guard(lock_);
    completion_ = std::move(block);
}

bool Operation::claim() {
    // exchange returns the old value, so exactly one caller ever gets true, even when two race.
    return !claimed_.exchange(true);
}

void Operation::cancel() {
    if (cancelled_.exchange(true))
        return;
    notifyStateChange();
}

void Operation::notifyStateChange() {
    if (onStateChange)
        onStateChange(*this);
}

void Operation::start() {
    // Keeps the operation alive to the end of the call, even if a callback drops the last outside
    // reference.
    auto self = shared_from_this();
    {
        DeferredMisuse misuse;
        platform::MutexLock guard(lock_);
        if (state_ != State::Ready) {
            misuse.set("operation started twice; refused");
            return;
        }
        state_ = State::Executing;
    }
    // The state is already Executing here because finish() ignores an operation in any other
    // state.
    if (isCancelled()) {
        finish();
        return;
    }
    notifyStateChange();
    {
        // main() may start another operation on this thread, so the outer one is put back
        // afterwards, also when main() throws.
        const Operation* outer = runningOperation;
        runningOperation = this;
        struct Restore {
            const Operation* outer;
            ~Restore() { runningOperation = outer; }
        } restore{outer};
        main();
    }
    if (!isAsynchronous())
        finish();
}

void Operation::finish() {
    auto self = shared_from_this();
    std::function<void()> completion, queueDone;
    {
        platform::MutexLock guard(lock_);
        // Covers a repeated finish() and one made before start().
        if (state_ != State::Executing)
            return;
        state_ = State::Finished;
        // Moved out so that each runs once and without lock_ held. Waiters are woken first, so
        // waitUntilFinished() can return before the completion block has run.
        completion = std::move(completion_);
        queueDone = std::move(queueDone_);
        notifyWaiters(finishedChanged_);
    }
    notifyStateChange();
    if (completion)
        completion();
    if (queueDone)
        queueDone();
}

void Operation::waitUntilFinished() {
    if (runningOperation == this) {
        reportMisuse("operation waiting for itself to finish; refused");
        return;
    }
    platform::UniqueLock guard(lock_);
    waitUntilDeadline(guard, finishedChanged_, kDistantFuture, [&] {
        lock_.assertHeld(); // the wait asks with the lock taken again
        return state_ == State::Finished;
    });
}

std::shared_ptr<BlockOperation> BlockOperation::create(std::function<void()> block) {
    auto operation = std::make_shared<BlockOperation>(Key{});
    operation->addExecutionBlock(std::move(block));
    return operation;
}

void BlockOperation::addExecutionBlock(std::function<void()> block) {
    if (!block)
        return;
    platform::MutexLock guard(blocksLock_);
    blocks_.push_back(std::move(block));
}

void BlockOperation::main() {
    std::vector<std::function<void()>> blocks;
    {
        platform::MutexLock guard(blocksLock_);
        // Running a copy lets a block call addExecutionBlock() without deadlocking; what it adds
        // is not part of this run.
        blocks = blocks_;
    }
    for (auto& block : blocks)
        block();
}

} // namespace platform
