#pragma once
// Blocks of memory of one size, kept for the next object of that size when
// one is let go: for objects made on one thread and destroyed on another
// (an exchange is made on a caller's thread and ends on the worker), where
// the allocator hands each block from its shared heap and takes it back
// there, the costliest way it has: neither thread's own cache ever gets the
// block back. At most maxKept blocks are kept; more go back to the
// allocator. Safe on any thread (the list is under its lock; nothing is
// called with it held).
// Internal to platform/http.

#include "platform/foundation/Mutex.h"

#include <cstddef>
#include <vector>

namespace platform::http_detail {

class SpareBlocks {
public:
    SpareBlocks(size_t blockSize, size_t maxKept);
    ~SpareBlocks();
    SpareBlocks(const SpareBlocks&) = delete;
    SpareBlocks& operator=(const SpareBlocks&) = delete;

    // A block of blockSize bytes: a kept one, or a new one.
    void* take() WT_EXCLUDES(mutex_);
    // Keeps the block for the next take, or frees it when maxKept are kept.
    void give(void* block) WT_EXCLUDES(mutex_);
    size_t kept() const WT_EXCLUDES(mutex_);

private:
    const size_t blockSize_;
    const size_t maxKept_;
    mutable Mutex mutex_;
    // Room for maxKept from the start: nothing is allocated under the lock.
    std::vector<void*> kept_ WT_GUARDED_BY(mutex_);
};

} // namespace platform::http_detail
