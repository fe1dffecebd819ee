#pragma once
// A two-level key-value object cache: a memory level (CLDMemoryCache) in
// front of a disk level that keeps one archive file per key (CLDDiskCache).
// The cache holds no entries itself: it fans every call out to both levels,
// joins their completions and calls back on its own concurrent queue. A value
// found only on disk is promoted into memory.
//
// Every operation has an asynchronous form that returns at once and a
// blocking form that waits for it; a blocking form must not be called from a
// disk-queue task or from inside a memory-level exclusive task. Callbacks hold
// the cache weakly and are dropped once it is gone.

#include "platform/foundation/Mutex.h"
#include "CLDCore/ObjectCache/CLDDiskCache.h"
#include "CLDCore/ObjectCache/CLDMemoryCache.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class DispatchQueue;
}

class CLDObjectCache : public std::enable_shared_from_this<CLDObjectCache> {
public:
    using Ptr = std::shared_ptr<CLDObjectCache>;
    using ObjectBlock =
        std::function<void(const Ptr& cache, const std::string& key, const platform::Value& object)>;
    using CacheBlock = std::function<void(const Ptr& cache)>;

    // Null for an empty name. The first uses the Caches directory as root.
    static Ptr create(const std::string& name);
    static Ptr create(const std::string& name, const std::string& rootPath);
    // The process-wide cache "ObjectCacheShared".
    static const Ptr& sharedCache();

    const std::string& name() const { return name_; }
    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }
    const CLDDiskCache::Ptr& diskCache() const { return diskCache_; }
    const CLDMemoryCache::Ptr& memoryCache() const { return memoryCache_; }
    // "<identifier>.<name>.<address>".
    std::string description() const;

    // Asynchronous forms. A lookup without a callback, or a store of nil, does nothing.
    void objectForKey(const std::string& key, ObjectBlock block);
    void setObject(const platform::Value& object, const std::string& key, ObjectBlock block);
    void removeObjectForKey(const std::string& key, ObjectBlock block);
    // nullopt does nothing; the distant past empties both levels.
    void trimToDate(const std::optional<platform::Date>& date, CacheBlock block);
    void removeAllObjects(CacheBlock block);

    // Blocking forms.
    platform::Value objectForKey(const std::string& key);
    // True when both levels hold the object and the disk level wrote its file.
    bool setObject(const platform::Value& object, const std::string& key);
    void removeObjectForKey(const std::string& key);
    void trimToDate(const std::optional<platform::Date>& date);
    void removeAllObjects();

    // The disk level's byte count once every disk operation queued before
    // the call has run.
    uint64_t diskByteCount() const;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    CLDObjectCache(Key, std::string name, const std::string& rootPath);

private:
    // The store, telling whether the disk level wrote its file.
    void store(const platform::Value& object, const std::string& key,
               std::function<void(const Ptr&, bool written)> done);
    // Runs a block on the cache's queue with the cache, if it is still alive.
    std::function<void()> onQueue(std::function<void(const Ptr&)> block) const;
    // Issues a change of the stored entries (its operations are queued on
    // both levels while the write count moves on).
    void write(const std::function<void()>& issue);
    // Puts a disk answer into memory unless an entry changed since `seen`:
    // a lookup racing a store or a removal must not bring back what the
    // disk held before it.
    void fillMemory(const platform::Value& found, const std::string& key, uint64_t seen);

    const std::string name_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    CLDDiskCache::Ptr diskCache_;
    CLDMemoryCache::Ptr memoryCache_;
    platform::Mutex writeMutex_;
    uint64_t writes_ WT_GUARDED_BY(writeMutex_) = 0;
};
