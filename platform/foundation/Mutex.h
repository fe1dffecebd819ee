#pragma once
// The mutex shared state is guarded with, and the scoped locks that hold it.
// They carry the compiler's lock contracts (ThreadSafety.h): a member marked
// WT_GUARDED_BY(aMutex) is checked wherever it is used. Waits with deadlines
// on the platform clock are in platform/runloop/Locks.h.

#include "platform/foundation/ThreadSafety.h"

#include <mutex>
#include <shared_mutex>

namespace platform {

class WT_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() WT_ACQUIRE() { mutex_.lock(); }
    void unlock() WT_RELEASE() { mutex_.unlock(); }
    bool try_lock() WT_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    // Tells the analysis the caller holds it, where that is known only at run time.
    void assertHeld() const WT_ASSERT_CAPABILITY(this) {}

private:
    std::mutex mutex_;
};

// Holds a Mutex for its scope.
class WT_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) WT_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() WT_RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

// Holds a Mutex for its scope, and may let it go and take it again inside it
// (around a call out, or a wait on a Condition).
class WT_SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(Mutex& mutex) WT_ACQUIRE(mutex) : mutex_(mutex) { lock(); }
    // Takes over a mutex the caller already holds.
    UniqueLock(Mutex& mutex, std::adopt_lock_t) WT_REQUIRES(mutex) : mutex_(mutex), owns_(true) {}
    ~UniqueLock() WT_RELEASE() {
        if (owns_)
            mutex_.unlock();
    }
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() WT_ACQUIRE() {
        mutex_.lock();
        owns_ = true;
    }
    void unlock() WT_RELEASE() {
        owns_ = false;
        mutex_.unlock();
    }
    Mutex& mutex() const WT_RETURN_CAPABILITY(mutex_) { return mutex_; }

private:
    Mutex& mutex_;
    bool owns_ = false;
};

// A mutex that many readers may hold at once, or one writer alone: members
// it guards are read with it held either way (ReaderLock) and written only
// with it held alone (WriterLock).
class WT_CAPABILITY("mutex") SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() WT_ACQUIRE() { mutex_.lock(); }
    void unlock() WT_RELEASE() { mutex_.unlock(); }
    void lockShared() WT_ACQUIRE_SHARED() { mutex_.lock_shared(); }
    void unlockShared() WT_RELEASE_SHARED() { mutex_.unlock_shared(); }

private:
    std::shared_mutex mutex_;
};

// Holds a SharedMutex alone for its scope.
class WT_SCOPED_CAPABILITY WriterLock {
public:
    explicit WriterLock(SharedMutex& mutex) WT_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~WriterLock() WT_RELEASE() { mutex_.unlock(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    SharedMutex& mutex_;
};

// Holds a SharedMutex beside other readers for its scope.
class WT_SCOPED_CAPABILITY ReaderLock {
public:
    explicit ReaderLock(SharedMutex& mutex) WT_ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lockShared(); }
    ~ReaderLock() WT_RELEASE() { mutex_.unlockShared(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    SharedMutex& mutex_;
};

} // namespace platform
