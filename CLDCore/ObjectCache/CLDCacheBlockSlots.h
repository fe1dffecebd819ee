#pragma once
// The callback blocks a cache calls on its events, kept by slot and read
// and replaced from any thread.

#include "platform/foundation/Mutex.h"
#include <map>
#include <mutex>

template <typename Slot, typename Block>
class CLDCacheBlockSlots {
public:
    Block get(Slot slot) const {
        platform::MutexLock guard(lock_);
        auto found = blocks_.find(slot);
        return found == blocks_.end() ? nullptr : found->second;
    }

    void set(Slot slot, Block block) {
        platform::MutexLock guard(lock_);
        blocks_[slot] = std::move(block);
    }

private:
    mutable platform::Mutex lock_;
    std::map<Slot, Block> blocks_ WT_GUARDED_BY(lock_);
};
