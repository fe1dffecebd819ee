#include "platform/runloop/HandoffMemory.h"
#include "platform/foundation/Mutex.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace platform::handoff {
namespace {

// Blocks a thread keeps for reuse, counting those out in other threads' hands.
constexpr size_t kKept = 16384; // 1 MB

struct Cache;

// A block is one cache line: the maker, then the item (or, while the block
// is free, the link to the next free block). One line per item is what a
// hand-off between two processors has to move back and forth.
constexpr size_t kBlockSize = 64;
constexpr std::align_val_t kBlockAlignment{kBlockSize};

struct Header {
    Cache* maker; // null: not kept, freed to the general allocator
    Header* next; // while free; overlaps the item
};
constexpr size_t kItemOffset = sizeof(Cache*);
static_assert(kItemOffset + kItemSize == kBlockSize);

Header* fresh(size_t size, Cache* maker) {
    const size_t bytes = std::max(kBlockSize, kItemOffset + size);
    auto* block = static_cast<Header*>(::operator new(bytes, kBlockAlignment));
    block->maker = maker;
    return block;
}
void release(Header* block) {
    ::operator delete(block, kBlockAlignment);
}
void* itemOf(Header* block) {
    return reinterpret_cast<char*>(block) + kItemOffset;
}

struct Cache {
    Header* own = nullptr; // the making thread's free blocks
    size_t made = 0;       // blocks made and not given back to the general allocator
    // Freed elsewhere, waiting to be taken back; on a line of its own, as
    // the freeing threads write it while the maker works on the fields above.
    alignas(64) std::atomic<Header*> returned{nullptr};

    // Making thread only.
    Header* take() {
        if (!own)
            takeBack();
        Header* block = own;
        if (block) {
            own = block->next;
            __builtin_prefetch(own, 1); // the next block is likely still in the freeing thread's cache
        }
        return block;
    }
    Header* make() {
        ++made;
        return fresh(kItemSize, this);
    }
    void keep(Header* block) {
        block->next = own;
        own = block;
    }
    // All returned blocks at once; after a burst, those beyond the number
    // kept go back to the general allocator.
    void takeBack() {
        Header* block = returned.exchange(nullptr, std::memory_order_acquire);
        for (; block && made > kKept; --made)
            release(std::exchange(block, block->next));
        own = block;
    }
    void freeOwn() {
        for (; own; --made)
            release(std::exchange(own, own->next));
    }

    // Any thread.
    void giveBack(Header* block) {
        Header* head = returned.load(std::memory_order_relaxed);
        do
            block->next = head;
        while (!returned.compare_exchange_weak(head, block, std::memory_order_release,
                                               std::memory_order_relaxed));
    }
};

// Caches of threads that ended, for threads that start; never freed, since
// blocks out in other threads' hands still name them.
struct Orphans {
    platform::Mutex lock;
    std::vector<Cache*> caches WT_GUARDED_BY(lock);
};
Orphans& orphans() {
    static auto* all = new Orphans;
    return *all;
}

thread_local Cache* threadCache = nullptr;
thread_local bool threadEnded = false;

struct ThreadEnd {
    ~ThreadEnd() {
        threadEnded = true;
        if (Cache* cache = std::exchange(threadCache, nullptr)) {
            cache->freeOwn();
            platform::MutexLock guard(orphans().lock);
            orphans().caches.push_back(cache);
        }
    }
};
thread_local ThreadEnd threadEnd;

Cache* cacheOfThisThread() {
    if (threadCache || threadEnded)
        return threadCache; // null once the thread's end has begun
    (void)&threadEnd;       // its destructor hands the cache on
    {
        platform::MutexLock guard(orphans().lock);
        if (!orphans().caches.empty()) {
            threadCache = orphans().caches.back();
            orphans().caches.pop_back();
        }
    }
    if (!threadCache)
        threadCache = new Cache;
    return threadCache;
}

} // namespace

void* allocate(size_t size) {
    if (size > kItemSize)
        return itemOf(fresh(size, nullptr));
    Cache* cache = cacheOfThisThread();
    if (!cache)
        return itemOf(fresh(kItemSize, nullptr));
    Header* block = cache->take();
    return itemOf(block ? block : cache->make());
}

void deallocate(void* item) noexcept {
    if (!item)
        return;
    auto* block = reinterpret_cast<Header*>(static_cast<char*>(item) - kItemOffset);
    if (!block->maker)
        return release(block);
    if (block->maker == threadCache)
        return block->maker->keep(block);
    block->maker->giveBack(block);
}

} // namespace platform::handoff
