#pragma once
// Threads of the platform: each has a name, an optional stack size and its own
// run loop. `Thread::current()` also describes threads not made here (the
// main thread, dispatch workers). Sleeping goes through the platform clock,
// so in virtual mode a sleep ends when the clock is advanced past it.

#include "platform/foundation/Mutex.h"
#include "platform/runloop/Deadline.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace platform {

class RunLoop;

// True on the process's initial thread, the one that runs the main run loop.
bool isMainThread();

class Thread : public std::enable_shared_from_this<Thread> {
public:
    struct StackBounds {
        uintptr_t base = 0; // highest address; the stack grows down from here
        size_t size = 0;
    };

    // A thread that will run `entry` once started.
    static std::shared_ptr<Thread> create(std::function<void()> entry, std::string name = {});
    // A started thread that runs its run loop until cancel(): for workers that
    // are handed work through their run loop.
    static std::shared_ptr<Thread> startWithRunLoop(std::string name);

    static std::shared_ptr<Thread> current();
    static std::shared_ptr<Thread> mainThread();

    // Stack size in bytes for a thread not yet started (0: system default).
    void setStackSize(size_t bytes);
    size_t stackSize() const;
    const std::string& name() const { return name_; }

    void start();
    // Asks the thread to finish: sets isCancelled() and stops its run loop.
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    bool isExecuting() const;
    bool isFinished() const;
    // Waits for the thread to end; refused (logged) on the thread itself.
    void join();

    // The thread's run loop; waits for a started thread to make it.
    std::shared_ptr<RunLoop> runLoop();
    bool isMain() const;

    static void sleepFor(double seconds);
    static void sleepUntil(Deadline deadline);
    // The calling thread's stack, for checks of how much of it is left.
    static StackBounds currentStackBounds();

    ~Thread();

private:
    struct Key { // only the factories above can make threads
        explicit Key() = default;
    };

public:
    Thread(Key, std::function<void()> entry, std::string name, pid_t existing);

private:
    static void* trampoline(void* self);
    void main();

    const std::string name_;
    std::atomic<bool> cancelled_{false};

    mutable platform::Mutex lock_;
    std::condition_variable_any changed_;
    // Taken out by the thread as it starts.
    std::function<void()> entry_ WT_GUARDED_BY(lock_);
    size_t stackSize_ WT_GUARDED_BY(lock_) = 0;
    enum class State { Created, Running, Finished } state_ WT_GUARDED_BY(lock_) = State::Created;
    bool started_ WT_GUARDED_BY(lock_) = false;
    pid_t tid_ WT_GUARDED_BY(lock_) = 0;
    std::shared_ptr<RunLoop> runLoop_ WT_GUARDED_BY(lock_);
};

} // namespace platform
