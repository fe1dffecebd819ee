/*
 * Hands out raw blocks of one size, the last one given back first, and turns to operator new when
 * none is kept.
 */
#include "platform/http/SpareBlocks.h"

#include <new>

namespace platform::http_detail {

SpareBlocks::SpareBlocks(size_t blockSize, size_t maxKept) : blockSize_(blockSize), maxKept_(maxKept) {
    MutexLock lock(mutex_);
    kept_.reserve(maxKept_);
}

SpareBlocks::~SpareBlocks() {
    MutexLock lock(mutex_);
    // Frees only the blocks kept here; those still handed out are not tracked.
    for (void* block : kept_) ::operator delete(block);
}

void* SpareBlocks::take() {
    {
        MutexLock lock(mutex_);
        if (!kept_.empty()) {
            void* block = kept_.back();
            kept_.pop_back();
            return block;
        }
    }
    // Allocated after the lock's scope has ended, so a slow allocation holds up no other thread.
    return ::operator new(blockSize_);
}

void SpareBlocks::give(void* block) {
    {
        MutexLock lock(mutex_);
        if (kept_.size() < maxKept_) {
            kept_.push_back(block);
            return;
        }
    }
    ::operator delete(block);
}

size_t SpareBlocks::kept() const {
    MutexLock lock(mutex_);
    return kept_.size();
}

} // namespace platform::http_detail
