/*
 * Answers, stores and removes responses by a key derived from the request, with a memory store
 * consulted before a disk store. A request without a key leaves both stores alone. One mutex
 * guards the pair, so an operation that touches both is seen whole by other threads. An entry
 * found on disk is handed to the memory store for later lookups, and one process-wide instance is
 * made on first use.
 */
#include "platform/http/URLCache.h"

#include "platform/foundation/Directories.h"
#include "platform/http/URLCacheStores.h"

namespace platform {

using http_detail::URLCacheEntry;

namespace {

constexpr int64_t kSharedMemoryCapacity = 4 << 20;
constexpr int64_t kSharedDiskCapacity = 20 << 20;
constexpr const char* kSharedDiskPath = "walkie.platform.urlcache";

// The empty test comes first because front() needs a character. An empty path stays empty and so
// still means no disk store, while "a/b" becomes "/a/b" under the caches directory.
std::string resolvedDiskPath(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    return Directories::caches() + "/" + path;
}

struct SharedCache {
    platform::Mutex mutex;
    bool made WT_GUARDED_BY(mutex) = false;
    std::shared_ptr<URLCache> cache WT_GUARDED_BY(mutex);
};

SharedCache& sharedCache() {
    // Never destroyed: read on any thread until the process ends.
    static auto* shared = new SharedCache;
    return *shared;
}

} // namespace

// disk_ is built from diskPath_, which works because the class declares diskPath_ first. Negative
// capacities become 0.
URLCache::URLCache(int64_t memoryCapacity, int64_t diskCapacity, std::string diskPath)
    : diskPath_(resolvedDiskPath(diskPath)),
      memory_(std::make_unique<http_detail::URLCacheMemoryStore>(std::max<int64_t>(0, memoryCapacity))),
      disk_(std::make_unique<http_detail::URLCacheDiskStore>(diskPath_, std::max<int64_t>(0, diskCapacity))) {}

// Defined here, where the store types are complete, since the header only declares them and
// unique_ptr needs the full type to delete.
URLCache::~URLCache() = default;

std::shared_ptr<URLCache> URLCache::shared() {
    auto& shared = sharedCache();
    platform::MutexLock lock(shared.mutex);
    if (!shared.made) {
        shared.made = true;
        shared.cache = std::make_shared<URLCache>(kSharedMemoryCapacity, kSharedDiskCapacity, kSharedDiskPath);
    }
    return shared.cache;
}

std::shared_ptr<const CachedURLResponse> URLCache::cachedResponseForRequest(const URLRequest& request) {
    const auto key = http_detail::cacheKeyForRequest(request);
    if (!key) return nullptr;
    platform::MutexLock lock(mutex_);
    // The pointer belongs to the memory store, so it is used only under the lock; the caller gets
    // a shared response that outlives removal. A varied-field mismatch here is a miss, and the
    // disk is not tried.
    if (const URLCacheEntry* entry = memory_->find(*key)) {
        return http_detail::variedFieldsMatch(*entry, request) ? entry->response : nullptr;
    }
    auto entry = disk_->read(*key);
    if (!entry) return nullptr;
    // Taken before the move below empties the entry.
    auto response = http_detail::variedFieldsMatch(*entry, request) ? entry->response : nullptr;
    memory_->put(std::move(*entry));
    return response;
}

void URLCache::storeCachedResponse(const CachedURLResponse& cachedResponse, const URLRequest& request) {
    const auto key = http_detail::cacheKeyForRequest(request);
    if (!key) return;
    auto varied = http_detail::variedRequestFields(cachedResponse.response(), request);
    platform::MutexLock lock(mutex_);
    // A response that may not be kept also drops the older one under its key, which would
    // otherwise go on answering.
    if (cachedResponse.storagePolicy() == URLCacheStoragePolicy::NotAllowed || !varied) {
        memory_->remove(*key);
        disk_->remove(*key);
        return;
    }
    URLCacheEntry entry{*key, std::make_shared<const CachedURLResponse>(cachedResponse), std::move(*varied)};
    if (cachedResponse.storagePolicy() == URLCacheStoragePolicy::Allowed) {
        disk_->write(entry);
    } else {
        // An earlier disk copy would come back once memory let go of this newer response.
        disk_->remove(*key);
    }
    memory_->put(std::move(entry));
}

// Works for a request of another method too: the copy is made a GET because only GET yields a key,
// so a POST to a URL drops the response kept for it.
void URLCache::removeCachedResponseForRequest(const URLRequest& request) {
    URLRequest asGet = request;
    asGet.setHTTPMethod("GET");
    const auto key = http_detail::cacheKeyForRequest(asGet);
    if (!key) return;
    platform::MutexLock lock(mutex_);
    memory_->remove(*key);
    disk_->remove(*key);
}

void URLCache::removeAllCachedResponses() {
    platform::MutexLock lock(mutex_);
    memory_->clear();
    disk_->clear();
}

int64_t URLCache::memoryCapacity() const {
    platform::MutexLock lock(mutex_);
    return memory_->capacity();
}

void URLCache::setMemoryCapacity(int64_t bytes) {
    platform::MutexLock lock(mutex_);
    memory_->setCapacity(bytes);
}

int64_t URLCache::diskCapacity() const {
    platform::MutexLock lock(mutex_);
    return disk_->capacity();
}

void URLCache::setDiskCapacity(int64_t bytes) {
    platform::MutexLock lock(mutex_);
    disk_->setCapacity(bytes);
}

int64_t URLCache::currentMemoryUsage() const {
    platform::MutexLock lock(mutex_);
    return memory_->usage();
}

int64_t URLCache::currentDiskUsage() const {
    platform::MutexLock lock(mutex_);
    return disk_->usage();
}

} // namespace platform
