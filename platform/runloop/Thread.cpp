/*
 * Runs an entry function on a detached pthread and tracks it from created through running to
 * finished. start() hands the new thread a strong reference through trampoline(), and main()
 * publishes its id and run loop, runs the entry and marks the end. lock_ guards that state and
 * changed_ announces it, which is what join() and runLoop() wait on. Threads not started here get
 * a describing object from current() or mainThread().
 */
#include "platform/runloop/Thread.h"

#include "platform/runloop/Activity.h"
#include "platform/runloop/ClockWait.h"
#include "platform/foundation/CurrentThread.h"
#include "platform/runloop/Misuse.h"
#include "platform/runloop/RunLoop.h"

#include <cstring>
#include <exception>
#include <pthread.h>
#include <stdexcept>

namespace platform {
namespace {

// Filled by trampoline() or on the first current() call; it keeps the object alive until its
// thread exits.
thread_local std::shared_ptr<Thread> currentThreadObject;

} // namespace

bool isMainThread() {
    return isInitialThread();
}

Thread::Thread(Key, std::function<void()> entry, std::string name, pid_t existing)
    : name_(std::move(name)), entry_(std::move(entry)) {
    if (existing != 0) {
        // A description of a thread that already runs.
        state_ = State::Running;
        tid_ = existing;
        // RunLoop::current() is the calling thread's loop, which fits because current() passes the
        // caller's own id.
        runLoop_ = existing == ::getpid() ? RunLoop::main() : RunLoop::current();
    }
}

Thread::~Thread() = default;

std::shared_ptr<Thread> Thread::create(std::function<void()> entry, std::string name) {
    return std::make_shared<Thread>(Key(), std::move(entry), std::move(name), 0);
}

std::shared_ptr<Thread> Thread::mainThread() {
    static auto* main = new std::shared_ptr<Thread>(std::make_shared<Thread>(Key(), nullptr, "main", ::getpid()));
    return *main;
}

std::shared_ptr<Thread> Thread::current() {
    if (!currentThreadObject)
        currentThreadObject =
            isMainThread() ? mainThread() : std::make_shared<Thread>(Key(), nullptr, "", currentThreadId());
    return currentThreadObject;
}

bool Thread::isMain() const {
    platform::MutexLock guard(lock_);
    // On Linux the initial thread's id equals the process id; an unstarted thread has id 0 and
    // answers false.
    return tid_ == ::getpid();
}

void Thread::setStackSize(size_t bytes) {
    // Declared before the guard, so it is destroyed after the lock is released.
    DeferredMisuse misuse;
    platform::MutexLock guard(lock_);
    if (state_ != State::Created) {
        misuse.set("stack size of thread '" + name_ + "' set after it started; ignored");
        return;
    }
    stackSize_ = bytes;
}

size_t Thread::stackSize() const {
    platform::MutexLock guard(lock_);
    return stackSize_;
}

bool Thread::isExecuting() const {
    platform::MutexLock guard(lock_);
    return state_ == State::Running;
}

bool Thread::isFinished() const {
    platform::MutexLock guard(lock_);
    return state_ == State::Finished;
}

void Thread::start() {
    DeferredMisuse misuse;
    platform::UniqueLock guard(lock_);
    if (state_ != State::Created || started_) {
        misuse.set("thread '" + name_ + "' started twice; refused");
        return;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // join() waits on state_ instead of calling pthread_join, and a detached thread frees its
    // system resources itself.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize_ > 0) {
        // pthread_attr_setstacksize rejects a size below the minimum, so a request of 1 byte is
        // raised to it.
        const size_t size = std::max<size_t>(stackSize_, PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&attributes, size);
    }
    // A strong reference on the heap: the new thread takes it over, which keeps the object alive
    // even if the caller drops its own.
    auto* self = new std::shared_ptr<Thread>(shared_from_this());
    pthread_t handle{};
    Activity::shared().threadStarting();
    const int error = pthread_create(&handle, &attributes, &Thread::trampoline, self);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        Activity::shared().threadStarted();
        delete self;
        throw std::runtime_error("cannot start thread '" + name_ + "': " + std::strerror(error));
    }
    // main() needs lock_ to record its id, so the new thread cannot reach Finished before Running
    // is written here.
    started_ = true;
    state_ = State::Running;
}

void* Thread::trampoline(void* raw) {
    std::shared_ptr<Thread> self = std::move(*static_cast<std::shared_ptr<Thread>*>(raw));
    delete static_cast<std::shared_ptr<Thread>*>(raw);
    // Linux limits a thread name to 15 bytes plus the terminator and refuses a longer one whole; a
    // 20-byte name keeps its first 15.
    if (!self->name_.empty())
        pthread_setname_np(pthread_self(), self->name_.substr(0, 15).c_str());
    currentThreadObject = self;
    self->main();
    return nullptr;
}

void Thread::main() {
    // Busy from the start: virtual time must not move before the entry runs.
    Activity::Participation participating;
    Activity::shared().threadStarted();
    std::function<void()> entry;
    const auto loop = RunLoop::current();
    {
        platform::MutexLock guard(lock_);
        tid_ = currentThreadId();
        runLoop_ = loop;
        state_ = State::Running;
        // Moved out so that it runs without the lock, leaving the entry free to call this object's
        // locking methods.
        entry = std::move(entry_);
    }
    notifyWaiters(changed_);
    try {
        if (entry)
            entry();
    } catch (const std::exception& e) {
        reportMisuse("uncaught exception on thread '" + name_ + "': " + e.what());
    } catch (...) {
        reportMisuse("uncaught exception on thread '" + name_ + "'");
    }
    // The loop refuses work from now on, before anyone learns the thread
    // finished; what the entry holds goes after it, before that too.
    loop->markDead();
    entry = nullptr;
    {
        platform::MutexLock guard(lock_);
        state_ = State::Finished;
    }
    notifyWaiters(changed_);
}

void Thread::cancel() {
    // Set before stop(), so code that leaves run() because of the stop finds isCancelled() true.
    cancelled_ = true;
    std::shared_ptr<RunLoop> loop;
    {
        platform::MutexLock guard(lock_);
        loop = runLoop_;
    }
    if (loop)
        loop->stop();
}

void Thread::join() {
    DeferredMisuse misuse;
    platform::UniqueLock guard(lock_);
    if (tid_ == currentThreadId()) {
        misuse.set("thread '" + name_ + "' cannot wait for itself; refused");
        return;
    }
    // Objects that describe an existing thread are refused here too: nothing would set them to
    // Finished.
    if (!started_) {
        misuse.set("thread '" + name_ + "' was not started by start(); join refused");
        return;
    }
    waitUntilDeadline(guard, changed_, kDistantFuture, [&] {
        lock_.assertHeld(); // the wait asks with the lock taken again
        return state_ == State::Finished;
    });
}

std::shared_ptr<RunLoop> Thread::runLoop() {
    DeferredMisuse misuse;
    platform::UniqueLock guard(lock_);
    // A describing object has its loop from the constructor, so this refuses a thread that start()
    // has not launched.
    if (!runLoop_ && !started_) {
        misuse.set("run loop of thread '" + name_ + "' asked for before it started");
        return nullptr;
    }
    waitUntilDeadline(guard, changed_, kDistantFuture, [&] {
        lock_.assertHeld(); // the wait asks with the lock taken again
        return runLoop_ != nullptr;
    });
    return runLoop_;
}

std::shared_ptr<Thread> Thread::startWithRunLoop(std::string name) {
    auto thread = create(
        [] {
            auto self = Thread::current();
            while (!self->isCancelled())
                RunLoop::current()->run();
        },
        std::move(name));
    thread->start();
    return thread;
}

void Thread::sleepUntil(Deadline deadline) {
    platform::Mutex mutex;
    std::condition_variable_any never;
    platform::UniqueLock guard(mutex);
    // No other code can reach the local condition variable and the predicate stays false, so the
    // wait ends by the deadline.
    waitUntilDeadline(guard, never, deadline, [] { return false; });
}

void Thread::sleepFor(double seconds) {
    sleepUntil(deadlineAfter(seconds));
}

namespace {

Thread::StackBounds queryStackBounds() {
    pthread_attr_t attributes;
    Thread::StackBounds bounds;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return bounds;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
        // The system gives the lowest address but the base is the highest: low 0x10000 with size
        // 0x4000 gives 0x14000.
        bounds.base = reinterpret_cast<uintptr_t>(low) + size;
        bounds.size = size;
    }
    pthread_attr_destroy(&attributes);
    return bounds;
}

} // namespace

Thread::StackBounds Thread::currentStackBounds() {
    // A thread's stack never moves, and asking the system for it can mean
    // reading the process's memory map: ask once per thread.
    thread_local const StackBounds bounds = queryStackBounds();
    return bounds;
}

} // namespace platform
