/*
 * Keeps objects in memory by string key, with a last-use date and a cost for each entry, and
 * bounds them by total cost and by age. The maps are touched on one concurrent queue per cache:
 * lookups run as plain tasks side by side, while changes run as barriers, alone. The add, remove
 * and remove-all blocks run inside the barrier that makes the change, whereas completion callbacks
 * are posted as later plain tasks. The private steps that edit the maps take no lock and must
 * already be inside a barrier. The blocking forms wait for work on that same queue, so they must
 * not be called from a block running on it.
 */
#include "CLDCore/ObjectCache/CLDMemoryCache.h"
#include "CLDCore/ObjectCache/CLDCacheTrimming.h"
#include "CLDCore/ObjectCache/CLDWaitForCompletion.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/DispatchQueue.h"

#include <cstdio>

using platform::Date;
using platform::Value;

namespace {

constexpr const char* kMemoryCacheIdentifier = "com.walkietalkie.cloud.MemoryCache";

} // namespace

CLDMemoryCache::CLDMemoryCache(Key) {
    // The address in the label tells the queues of several live caches apart.
    char label[128];
    std::snprintf(label, sizeof label, "%s.%p", kMemoryCacheIdentifier, static_cast<const void*>(this));
    queue_ = platform::DispatchQueue::createConcurrent(label);
}

CLDMemoryCache::Ptr CLDMemoryCache::create() {
    auto cache = std::make_shared<CLDMemoryCache>(Key());
    // The observers are added here and not in the constructor, since a weak pointer exists only
    // once a shared pointer owns the cache. Holding it weakly keeps the notification center from
    // prolonging the cache's life.
    std::weak_ptr<CLDMemoryCache> weak = cache;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(cache.get(), CLDApplicationDidReceiveMemoryWarningNotification, nullptr,
                       [weak](const platform::Notification&) {
                           if (auto self = weak.lock())
                               self->handleMemoryWarning();
                       });
    center.addObserver(cache.get(), CLDApplicationDidEnterBackgroundNotification, nullptr,
                       [weak](const platform::Notification&) {
                           if (auto self = weak.lock())
                               self->handleApplicationBackgrounding();
                       });
    return cache;
}

const CLDMemoryCache::Ptr& CLDMemoryCache::sharedCache() {
    static const Ptr* shared = new Ptr(create()); // lives for the whole process
    return *shared;
}

CLDMemoryCache::~CLDMemoryCache() {
    // Matches the raw pointer given as the observer in create().
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// Queues a change that waits for earlier tasks and holds back later ones. The cache is held
// weakly, so if it is gone when the task's turn comes, the task is dropped along with any callback
// inside it.
void CLDMemoryCache::barrier(std::function<void(const Ptr&)> task) {
    queue_->asyncBarrier([weak = weak_from_this(), task = std::move(task)] {
        if (auto self = weak.lock())
            task(self);
    });
}

void CLDMemoryCache::concurrent(std::function<void(const Ptr&)> task) {
    queue_->async([weak = weak_from_this(), task = std::move(task)] {
        if (auto self = weak.lock())
            task(self);
    });
}

// Returned by value, so the caller runs its own copy even if setBlock replaces the block
// meanwhile.
CLDMemoryCache::ObjectBlock CLDMemoryCache::slot(Slot which) const { return objectSlots_.get(which); }

CLDMemoryCache::CacheBlock CLDMemoryCache::slot(CacheSlot which) const { return cacheSlots_.get(which); }

void CLDMemoryCache::setBlock(Slot which, ObjectBlock block) { objectSlots_.set(which, std::move(block)); }

void CLDMemoryCache::setBlock(CacheSlot which, CacheBlock block) { cacheSlots_.set(which, std::move(block)); }

void CLDMemoryCache::objectForKey(const std::string& key, ObjectBlock block) {
    if (!block)
        return;
    // Taken at the call, so the entry's date is when it was asked for, not when the queue got to
    // it.
    const Date now = Date::now();
    concurrent([key, block = std::move(block), now](const Ptr& self) {
        auto found = self->dictionary_.find(key);
        const Value object = found == self->dictionary_.end() ? Value() : found->second;
        if (!object.isNil()) {
            // A lookup shares the queue with other readers and may not write, so the new date is
            // set in a separate barrier. The key may be removed before that runs; without the
            // second check, dates_ would gain a key that has no object.
            self->barrier([key, now](const Ptr& cache) {
                if (cache->dictionary_.count(key))
                    cache->dates_[key] = now;
            });
        }
        block(self, key, object);
    });
}

void CLDMemoryCache::setObject(const Value& object, const std::string& key, uint32_t cost,
                               ObjectBlock block) {
    if (object.isNil())
        return;
    const Date now = Date::now();
    barrier([object, key, cost, now, block = std::move(block)](const Ptr& self) {
        if (auto willAdd = self->slot(Slot::WillAdd))
            willAdd(self, key, object);
        // Replacing an entry first takes its old cost off the total: with a total of 100, storing
        // cost 50 over cost 30 gives 100 - 30 + 50 = 120.
        auto previous = self->costs_.find(key);
        if (previous != self->costs_.end())
            self->totalCost_ -= previous->second;
        self->dictionary_[key] = object;
        self->dates_[key] = now;
        self->costs_[key] = cost;
        self->totalCost_ += cost;
        if (auto didAdd = self->slot(Slot::DidAdd))
            didAdd(self, key, object);
        // The trim is posted as its own barrier, ahead of the callback below, so the callback runs
        // after it. The total can exceed the limit until then, and the new object may itself be
        // trimmed.
        if (self->costLimit() > 0)
            self->trimToCostByDate(self->costLimit(), nullptr);
        if (block)
            self->concurrent([block, key, object](const Ptr& cache) { block(cache, key, object); });
    });
}

void CLDMemoryCache::removeObjectAndExecuteBlocksForKey(const std::string& key) {
    auto found = dictionary_.find(key);
    // Copied before the erase so that the WillRemove block still gets the object; DidRemove gets
    // nil. For an absent key both blocks still run, with nil, and the total stays as it is.
    const Value object = found == dictionary_.end() ? Value() : found->second;
    const Ptr self = shared_from_this();
    if (auto willRemove = slot(Slot::WillRemove))
        willRemove(self, key, object);
    auto cost = costs_.find(key);
    if (cost != costs_.end())
        totalCost_ -= cost->second;
    dictionary_.erase(key);
    dates_.erase(key);
    costs_.erase(key);
    if (auto didRemove = slot(Slot::DidRemove))
        didRemove(self, key, Value());
}

void CLDMemoryCache::removeObjectForKey(const std::string& key, ObjectBlock block) {
    barrier([key, block = std::move(block)](const Ptr& self) {
        self->removeObjectAndExecuteBlocksForKey(key);
        if (block)
            self->concurrent([block, key](const Ptr& cache) { block(cache, key, Value()); });
    });
}

void CLDMemoryCache::trimMemoryToDate(Date date) {
    trimCacheToDate(dates_, date, [this](const std::string& key) { removeObjectAndExecuteBlocksForKey(key); });
}

void CLDMemoryCache::trimToCostLimit(uint64_t limit) {
    trimCacheHeaviestFirst(
        costs_, limit, [this] { return totalCost(); },
        [this](const std::string& key) { removeObjectAndExecuteBlocksForKey(key); });
}

void CLDMemoryCache::trimToCostLimitByDate(uint64_t limit) {
    trimCacheOldestFirst(
        dates_, limit, [this] { return totalCost(); },
        [this](const std::string& key) { removeObjectAndExecuteBlocksForKey(key); });
}

void CLDMemoryCache::trimToDate(const std::optional<Date>& date, CacheBlock block) {
    if (!date)
        return;
    // The distant past means "empty the cache", so the remove-all blocks run here instead of the
    // per-key ones.
    if (*date == Date::distantPast()) {
        removeAllObjects(std::move(block));
        return;
    }
    barrier([date = *date, block = std::move(block)](const Ptr& self) {
        self->trimMemoryToDate(date);
        if (block)
            self->concurrent(block);
    });
}

void CLDMemoryCache::trimToCost(uint64_t cost, CacheBlock block) {
    barrier([cost, block = std::move(block)](const Ptr& self) {
        self->trimToCostLimit(cost);
        if (block)
            self->concurrent(block);
    });
}

void CLDMemoryCache::trimToCostByDate(uint64_t cost, CacheBlock block) {
    barrier([cost, block = std::move(block)](const Ptr& self) {
        self->trimToCostLimitByDate(cost);
        if (block)
            self->concurrent(block);
    });
}

void CLDMemoryCache::clear() {
    // Needs a shared owner, which the barrier task calling this provides.
    const Ptr self = shared_from_this();
    if (auto willRemoveAll = slot(CacheSlot::WillRemoveAll))
        willRemoveAll(self);
    dictionary_.clear();
    dates_.clear();
    costs_.clear();
    totalCost_ = 0;
    if (auto didRemoveAll = slot(CacheSlot::DidRemoveAll))
        didRemoveAll(self);
}

void CLDMemoryCache::removeAllObjects(CacheBlock block) {
    barrier([block = std::move(block)](const Ptr& self) {
        self->clear();
        if (block)
            self->concurrent(block);
    });
}

void CLDMemoryCache::enumerateObjects(ObjectBlock block, CacheBlock completion) {
    // Without a block nothing is queued, so the completion is not called either.
    if (!block)
        return;
    // A barrier keeps the entries unchanged during the walk, but other work on the queue waits
    // until the last block returns.
    barrier([block = std::move(block), completion = std::move(completion)](const Ptr& self) {
        for (const auto& key : cacheKeysSortedBy(self->dates_)) {
            auto found = self->dictionary_.find(key);
            block(self, key, found == self->dictionary_.end() ? Value() : found->second);
        }
        if (completion)
            self->concurrent(completion);
    });
}

void CLDMemoryCache::setCostLimit(uint64_t costLimit) {
    barrier([costLimit](const Ptr& self) {
        // Set inside the barrier, so stores queued earlier still see the old limit. Zero means no
        // limit and trims nothing.
        self->costLimit_ = costLimit;
        if (costLimit > 0)
            self->trimToCostLimitByDate(costLimit);
    });
}

void CLDMemoryCache::setAgeLimit(double seconds) {
    barrier([seconds](const Ptr& self) {
        self->ageLimit_ = seconds;
        self->trimToAgeLimitRecursively();
    });
}

// Trims, then schedules itself again after one limit's length; it ends when the limit is zero or
// less, or the cache is gone. An entry can outlive the limit: with 60 seconds, one used at 941
// survives the pass at 1000 (cutoff 940) and goes at about 1060.
void CLDMemoryCache::trimToAgeLimitRecursively() {
    const double limit = ageLimit();
    if (limit <= 0)
        return;
    trimMemoryToDate(Date::now().addingTimeInterval(-limit));
    queue_->asyncAfter(limit, [weak = weak_from_this()] {
        // The delayed task is not a barrier, so it posts one before the maps are changed.
        if (auto self = weak.lock())
            self->barrier([](const Ptr& cache) { cache->trimToAgeLimitRecursively(); });
    });
}

void CLDMemoryCache::handleMemoryWarning() {
    if (removeAllObjectsOnMemoryWarning)
        removeAllObjects(nullptr);
    // Posted after the removal's barrier, so the block finds the cache already emptied when the
    // flag is set.
    concurrent([](const Ptr& self) {
        if (auto block = self->slot(CacheSlot::DidReceiveMemoryWarning))
            block(self);
    });
}

void CLDMemoryCache::handleApplicationBackgrounding() {
    if (removeAllObjectsOnEnteringBackground)
        removeAllObjects(nullptr);
    concurrent([](const Ptr& self) {
        if (auto block = self->slot(CacheSlot::DidEnterBackground))
            block(self);
    });
}

// Blocking forms: the asynchronous form, then a wait for its callback.

Value CLDMemoryCache::objectForKey(const std::string& key) {
    return waitForResult<Value>([&](ObjectBlock answer) { objectForKey(key, std::move(answer)); },
                                [](const Ptr&, const std::string&, const Value& object) { return object; });
}

void CLDMemoryCache::setObject(const Value& object, const std::string& key, uint32_t cost) {
    // Checked here too, because the asynchronous form ignores nil without calling back and the
    // wait would never end. The date and block checks in the forms below serve the same purpose.
    if (object.isNil())
        return;
    waitForCompletion([&](auto finished) { setObject(object, key, cost, std::move(finished)); });
}

void CLDMemoryCache::removeObjectForKey(const std::string& key) {
    waitForCompletion([&](auto finished) { removeObjectForKey(key, std::move(finished)); });
}

void CLDMemoryCache::trimToDate(const std::optional<Date>& date) {
    if (!date)
        return;
    waitForCompletion([&](auto finished) { trimToDate(date, std::move(finished)); });
}

void CLDMemoryCache::trimToCost(uint64_t cost) {
    waitForCompletion([&](auto finished) { trimToCost(cost, std::move(finished)); });
}

void CLDMemoryCache::trimToCostByDate(uint64_t cost) {
    waitForCompletion([&](auto finished) { trimToCostByDate(cost, std::move(finished)); });
}

void CLDMemoryCache::removeAllObjects() {
    waitForCompletion([&](auto finished) { removeAllObjects(std::move(finished)); });
}

void CLDMemoryCache::enumerateObjects(ObjectBlock block) {
    if (!block)
        return;
    waitForCompletion([&](auto finished) { enumerateObjects(std::move(block), std::move(finished)); });
}
