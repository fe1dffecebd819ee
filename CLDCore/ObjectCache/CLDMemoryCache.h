#pragma once
// An in-memory key-value store of objects with an optional bound on the
// summed cost of its entries and an optional maximum age, emptied by default
// when the application receives a memory warning or enters the background.
//
// Reads run side by side on the cache's own concurrent queue; every change
// runs there as an exclusive (barrier) task, so readers never see a half-made
// change. Every asynchronous form returns at once and calls back on that
// queue; each blocking form is the asynchronous one plus a wait, and must not
// be called from inside the cache's own callbacks. Tasks hold the cache
// weakly and do nothing once it is gone.

#include "CLDCore/ObjectCache/CLDCacheBlockSlots.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class DispatchQueue;
}

// Application signals the memory cache listens for on the default
// notification center.
inline constexpr const char* CLDApplicationDidReceiveMemoryWarningNotification =
    "ApplicationDidReceiveMemoryWarningNotification";
inline constexpr const char* CLDApplicationDidEnterBackgroundNotification =
    "ApplicationDidEnterBackgroundNotification";

class CLDMemoryCache : public std::enable_shared_from_this<CLDMemoryCache> {
public:
    using Ptr = std::shared_ptr<CLDMemoryCache>;
    using ObjectBlock =
        std::function<void(const Ptr& cache, const std::string& key, const platform::Value& object)>;
    using CacheBlock = std::function<void(const Ptr& cache)>;

    // A new cache, registered for the application signals until it is destroyed.
    static Ptr create();
    static const Ptr& sharedCache();
    ~CLDMemoryCache();

    // Asynchronous forms (callbacks may be null, except a lookup's and an
    // enumeration's). A lookup without a callback, or a store of nil, does nothing.
    void objectForKey(const std::string& key, ObjectBlock block);
    void setObject(const platform::Value& object, const std::string& key, ObjectBlock block) {
        setObject(object, key, 0, std::move(block));
    }
    void setObject(const platform::Value& object, const std::string& key, uint32_t cost, ObjectBlock block);
    void removeObjectForKey(const std::string& key, ObjectBlock block);
    // Removes entries last used before the date; nullopt does nothing, the
    // distant past empties the cache.
    void trimToDate(const std::optional<platform::Date>& date, CacheBlock block);
    // Most expensive first, until the total cost is within the bound.
    void trimToCost(uint64_t cost, CacheBlock block);
    // Oldest access first, until the total cost is within the bound.
    void trimToCostByDate(uint64_t cost, CacheBlock block);
    void removeAllObjects(CacheBlock block);
    // Every entry, oldest access first, inside one exclusive task.
    void enumerateObjects(ObjectBlock block, CacheBlock completion);

    // Blocking forms.
    platform::Value objectForKey(const std::string& key);
    void setObject(const platform::Value& object, const std::string& key, uint32_t cost = 0);
    void removeObjectForKey(const std::string& key);
    void trimToDate(const std::optional<platform::Date>& date);
    void trimToCost(uint64_t cost);
    void trimToCostByDate(uint64_t cost);
    void removeAllObjects();
    void enumerateObjects(ObjectBlock block);

    // Limits (0: none). Setting one posts an exclusive task that applies it.
    uint64_t costLimit() const { return costLimit_.load(); }
    void setCostLimit(uint64_t costLimit);
    double ageLimit() const { return ageLimit_.load(); }
    void setAgeLimit(double seconds);
    // Sum of the costs of the entries held.
    uint64_t totalCost() const { return totalCost_.load(); }

    std::atomic<bool> removeAllObjectsOnMemoryWarning{true};
    std::atomic<bool> removeAllObjectsOnEnteringBackground{true};

    // Callback slots, run inside the exclusive task of the change.
    enum class Slot { WillAdd, WillRemove, DidAdd, DidRemove };
    enum class CacheSlot { WillRemoveAll, DidRemoveAll, DidReceiveMemoryWarning, DidEnterBackground };
    void setBlock(Slot slot, ObjectBlock block);
    void setBlock(CacheSlot slot, CacheBlock block);

    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

    // What the application signals do; public so a host can forward its own.
    void handleMemoryWarning();
    void handleApplicationBackgrounding();

private:
    struct Key {
        explicit Key() = default;
    };

public:
    explicit CLDMemoryCache(Key);

private:
    // Steps run inside exclusive tasks.
    void removeObjectAndExecuteBlocksForKey(const std::string& key);
    void trimMemoryToDate(platform::Date date);
    void trimToCostLimit(uint64_t limit);
    void trimToCostLimitByDate(uint64_t limit);
    void trimToAgeLimitRecursively();
    void clear();

    // Posts an exclusive task that runs only while the cache lives.
    void barrier(std::function<void(const Ptr&)> task);
    void concurrent(std::function<void(const Ptr&)> task);
    ObjectBlock slot(Slot slot) const;
    CacheBlock slot(CacheSlot slot) const;

    std::shared_ptr<platform::DispatchQueue> queue_;
    std::map<std::string, platform::Value> dictionary_;
    std::map<std::string, platform::Date> dates_;
    std::map<std::string, uint32_t> costs_;
    std::atomic<uint64_t> totalCost_{0};
    std::atomic<uint64_t> costLimit_{0};
    std::atomic<double> ageLimit_{0};

    CLDCacheBlockSlots<Slot, ObjectBlock> objectSlots_;
    CLDCacheBlockSlots<CacheSlot, CacheBlock> cacheSlots_;
};
