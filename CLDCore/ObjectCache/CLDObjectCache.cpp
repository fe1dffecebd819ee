/*
 * Joins a memory level and a disk level into one cache. Stores, removals and trims pass through
 * write(), which counts them and queues them on both levels under writeMutex_; lookups ask memory
 * first, then disk, and copy a disk hit into memory only if that count has not moved meanwhile.
 * Completions of the two levels are joined with a dispatch group and delivered on queue_. The
 * blocking forms start the matching asynchronous form and wait on a semaphore, so they depend on
 * its callback really being called.
 */
#include "CLDCore/ObjectCache/CLDObjectCache.h"
#include "CLDCore/ObjectCache/CLDWaitForCompletion.h"

#include "platform/foundation/Directories.h"
#include "platform/runloop/DispatchGroup.h"
#include "platform/runloop/DispatchQueue.h"

#include <atomic>
#include <cstdio>

using platform::Date;
using platform::Value;

namespace {
constexpr const char* kObjectCacheIdentifier = "com.walkietalkie.cloud.ObjectCache";

// The buffer leaves room to spare: a 64-bit address printed as 0x and 16 digits takes 18
// characters plus the terminator, 19 of the 32 bytes.
std::string addressText(const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    return text;
}
} // namespace

// The disk level is given name_ rather than name, which has been moved from by then; this relies
// on name_ being declared before the other members. The address in the queue label tells the
// queues of several live caches apart.
CLDObjectCache::CLDObjectCache(Key, std::string name, const std::string& rootPath)
    : name_(std::move(name)),
      queue_(platform::DispatchQueue::createConcurrent(std::string(kObjectCacheIdentifier) + "." + addressText(this))),
      diskCache_(CLDDiskCache::create(name_, rootPath)), memoryCache_(CLDMemoryCache::create()) {}

CLDObjectCache::Ptr CLDObjectCache::create(const std::string& name) {
    return create(name, platform::Directories::caches());
}

CLDObjectCache::Ptr CLDObjectCache::create(const std::string& name, const std::string& rootPath) {
    if (name.empty())
        return nullptr;
    // Shared ownership is required, since the asynchronous calls capture weak_from_this(). The
    // private Key type keeps outside code from constructing a cache any other way.
    return std::make_shared<CLDObjectCache>(Key(), name, rootPath);
}

const CLDObjectCache::Ptr& CLDObjectCache::sharedCache() {
    static const Ptr* shared = new Ptr(create("ObjectCacheShared")); // lives for the whole process
    return *shared;
}

std::string CLDObjectCache::description() const {
    return std::string(kObjectCacheIdentifier) + "." + name_ + "." + addressText(this);
}

// Only wraps the block; nothing is posted until the returned function is called. That function
// holds its own reference to the queue, so it may be called after the cache is gone, and the block
// is then skipped. The cast is needed because this method is const while blocks take a non-const
// cache.
std::function<void()> CLDObjectCache::onQueue(std::function<void(const Ptr&)> block) const {
    return [weak = std::weak_ptr<const CLDObjectCache>(weak_from_this()), queue = queue_,
            block = std::move(block)] {
        queue->async([weak, block] {
            if (auto self = std::const_pointer_cast<CLDObjectCache>(weak.lock()))
                block(self);
        });
    };
}

// The lock covers both the count and the queueing. Two threads storing under the same key
// therefore queue in the same order on memory and on disk, and the levels cannot end up with
// different winners.
void CLDObjectCache::write(const std::function<void()>& issue) {
    platform::MutexLock lock(writeMutex_);
    ++writes_;
    issue();
}

// Example: a lookup notes a count of 7, a removal raises it to 8, and the object read from disk
// before the removal is then dropped because 8 differs from 7. The count covers the whole cache,
// so a write to another key also prevents the fill; the cost is only another disk read later.
void CLDObjectCache::fillMemory(const Value& found, const std::string& key, uint64_t seen) {
    // Both levels apply their operations in the order they were queued, so a
    // fill queued under the lock before any later write cannot outlast it.
    platform::MutexLock lock(writeMutex_);
    if (writes_ == seen)
        memoryCache_->setObject(found, key, 0, nullptr);
}

void CLDObjectCache::objectForKey(const std::string& key, ObjectBlock block) {
    if (!block)
        return;
    queue_->async([weak = weak_from_this(), key, block = std::move(block)] {
        auto self = weak.lock();
        if (!self)
            return;
        // Taken before either level is asked, so a write issued at any point during the lookup
        // makes the counts differ in fillMemory().
        uint64_t seen = 0;
        {
            platform::MutexLock lock(self->writeMutex_);
            seen = self->writes_;
        }
        self->memoryCache_->objectForKey(
            key, [weak, block, seen](const CLDMemoryCache::Ptr&, const std::string& key, const Value& object) {
                auto self = weak.lock();
                if (!self)
                    return;
                if (!object.isNil()) {
                    // Only refreshes the entry's last use on disk.
                    self->diskCache_->fileURLForKey(key, [](auto&&...) {});
                    // The trailing call posts the block at once. Going through queue_ keeps the
                    // caller's code off the memory level's queue, where that level's blocking
                    // forms must not be used.
                    self->onQueue([block, key, object](const Ptr& cache) { block(cache, key, object); })();
                    return;
                }
                self->diskCache_->objectForKey(key, [weak, block, seen](const CLDDiskCache::Ptr&,
                                                                  const std::string& key, const Value& found,
                                                                  const std::optional<platform::URL>&) {
                    auto self = weak.lock();
                    if (!self)
                        return;
                    // A miss on both levels fills nothing, but the block is still called, with a
                    // nil object.
                    if (!found.isNil())
                        self->fillMemory(found, key, seen);
                    self->onQueue([block, key, found](const Ptr& cache) { block(cache, key, found); })();
                });
            });
    });
}

void CLDObjectCache::store(const Value& object, const std::string& key,
                           std::function<void(const Ptr&, bool written)> done) {
    auto group = platform::DispatchGroup::create();
    auto written = std::make_shared<std::atomic<bool>>(false);
    // Both enters come before either operation starts; otherwise a quick first completion could
    // empty the group while the second level is still working.
    group->enter();
    group->enter();
    write([&] {
        memoryCache_->setObject(object, key, 0, [group](auto&&...) { group->leave(); });
        diskCache_->setObject(object, key,
                              [group, written](const CLDDiskCache::Ptr&, const std::string&, const Value&,
                                               const std::optional<platform::URL>& url) {
                                  *written = url.has_value();
                                  group->leave();
                              });
    });
    // The disk callback sets the flag before it leaves the group, so the value read here is final.
    group->notify(queue_, [weak = weak_from_this(), written, done = std::move(done)] {
        if (auto self = weak.lock())
            done(self, written->load());
    });
}

// A nil object returns without calling the block. With a block, the callback follows both levels
// but does not tell whether the disk write succeeded; only the blocking form reports that.
void CLDObjectCache::setObject(const Value& object, const std::string& key, ObjectBlock block) {
    if (object.isNil())
        return;
    if (!block) {
        write([&] {
            memoryCache_->setObject(object, key, 0, nullptr);
            diskCache_->setObject(object, key, nullptr);
        });
        return;
    }
    store(object, key,
          [object, key, block = std::move(block)](const Ptr& self, bool) { block(self, key, object); });
}

namespace {
// Runs an operation on both levels; when there is a callback, calls it on the
// queue once both levels are done.
template <typename Operation>
void onBothLevels(const CLDMemoryCache::Ptr& memory, const CLDDiskCache::Ptr& disk,
                  const std::shared_ptr<platform::DispatchQueue>& queue, std::function<void()> done,
                  Operation operation) {
    // The operation is a generic lambda because the levels are unrelated types with different
    // callback signatures; the completions below accept and ignore whatever arguments they get.
    if (!done) {
        operation(*memory, nullptr);
        operation(*disk, nullptr);
        return;
    }
    auto group = platform::DispatchGroup::create();
    group->enter();
    group->enter();
    operation(*memory, [group](auto&&...) { group->leave(); });
    operation(*disk, [group](auto&&...) { group->leave(); });
    group->notify(queue, std::move(done));
}

// The callback for a whole-cache operation, skipped once the cache is gone.
std::function<void()> callingBack(std::weak_ptr<CLDObjectCache> weak, CLDObjectCache::CacheBlock block) {
    // The null result becomes an empty function, which onBothLevels() takes as the sign to skip
    // the group.
    if (!block)
        return nullptr;
    return [weak = std::move(weak), block = std::move(block)] {
        if (auto self = weak.lock())
            block(self);
    };
}
} // namespace

void CLDObjectCache::removeObjectForKey(const std::string& key, ObjectBlock block) {
    std::function<void()> done;
    if (block)
        done = [weak = weak_from_this(), key, block = std::move(block)] {
            if (auto self = weak.lock())
                block(self, key, Value());
        };
    // Capturing the key by reference is enough here, since the operation is invoked on both levels
    // before write() returns; the completion above runs later and so holds a copy.
    write([&] {
        onBothLevels(memoryCache_, diskCache_, queue_, std::move(done),
                     [&key](auto& cache, auto finished) { cache.removeObjectForKey(key, std::move(finished)); });
    });
}

void CLDObjectCache::trimToDate(const std::optional<Date>& date, CacheBlock block) {
    if (!date)
        return;
    write([&] {
        onBothLevels(memoryCache_, diskCache_, queue_, callingBack(weak_from_this(), std::move(block)),
                     [&date](auto& cache, auto finished) { cache.trimToDate(date, std::move(finished)); });
    });
}

// Counted as a write like a single removal, so a lookup that read its object before the wipe
// cannot put it back into memory.
void CLDObjectCache::removeAllObjects(CacheBlock block) {
    write([&] {
        onBothLevels(memoryCache_, diskCache_, queue_, callingBack(weak_from_this(), std::move(block)),
                     [](auto& cache, auto finished) { cache.removeAllObjects(std::move(finished)); });
    });
}

Value CLDObjectCache::objectForKey(const std::string& key) {
    return waitForResult<Value>([&](ObjectBlock answer) { objectForKey(key, std::move(answer)); },
                                [](const Ptr&, const std::string&, const Value& object) { return object; });
}

bool CLDObjectCache::setObject(const Value& object, const std::string& key) {
    // Checked here because store() does not test for nil itself.
    if (object.isNil())
        return false;
    return waitForResult<bool>([&](auto answer) { store(object, key, std::move(answer)); },
                               [](const Ptr&, bool written) { return written; });
}

void CLDObjectCache::removeObjectForKey(const std::string& key) {
    waitForCompletion([&](auto finished) { removeObjectForKey(key, std::move(finished)); });
}

void CLDObjectCache::trimToDate(const std::optional<Date>& date) {
    // The asynchronous form returns without calling back when there is no date, so waiting for it
    // would never end.
    if (!date)
        return;
    waitForCompletion([&](auto finished) { trimToDate(date, std::move(finished)); });
}

void CLDObjectCache::removeAllObjects() {
    waitForCompletion([&](auto finished) { removeAllObjects(std::move(finished)); });
}

uint64_t CLDObjectCache::diskByteCount() const {
    uint64_t count = 0;
    CLDDiskCache::sharedQueue()->sync([&] { count = diskCache_->byteCount(); });
    return count;
}
