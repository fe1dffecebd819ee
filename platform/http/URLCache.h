#pragma once
// A response cache for URL loading: GET responses kept in memory and on disk
// under the request's URL, dropped least recently used first when either
// store passes its capacity. An entry larger than a tenth of the memory
// capacity is kept on disk only, one larger than a twentieth of the disk
// capacity in memory only; one too large for both is not kept.
//
// The cache stores what it is given: a URL session decides, by HTTP's rules,
// which responses are worth keeping and whether a kept one is still fresh.
// Responses that vary on request header fields are kept with the request's
// values of those fields and only answer a request that has the same ones.
//
// The disk store is a directory of this user's own (mode 0700, never a
// symbolic link), one file per entry named by a hash of its key. Every file
// is checked when read: a damaged or foreign one is a miss and is removed.
// Several cache objects may share a directory; each counts its own usage.
// All methods may be called from any thread.

#include "platform/foundation/Mutex.h"
#include "platform/http/CachedURLResponse.h"
#include "platform/http/URLRequest.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

namespace http_detail {
class URLCacheMemoryStore;
class URLCacheDiskStore;
}

class URLCache {
public:
    // diskPath: a directory; a relative one lies in the per-user Caches
    // directory. Nothing is kept on disk with an empty path or no disk capacity.
    // The directory is made when first needed.
    URLCache(int64_t memoryCapacity, int64_t diskCapacity, std::string diskPath);
    ~URLCache();
    URLCache(const URLCache&) = delete;
    URLCache& operator=(const URLCache&) = delete;

    // The cache of default session configurations: 4 MiB in memory, 20 MiB on
    // disk in "walkie.platform.urlcache".
    static std::shared_ptr<URLCache> shared();

    // The entry for a GET request's URL whose varied header fields match the
    // request's; null for none (and for any other method).
    std::shared_ptr<const CachedURLResponse> cachedResponseForRequest(const URLRequest& request);
    // Keeps the response for a GET request (replacing what was kept), unless
    // its storage policy forbids it, it varies on everything ("Vary: *") or it
    // is too large.
    void storeCachedResponse(const CachedURLResponse& cachedResponse, const URLRequest& request);
    void removeCachedResponseForRequest(const URLRequest& request);
    void removeAllCachedResponses();

    int64_t memoryCapacity() const;
    void setMemoryCapacity(int64_t bytes);
    int64_t diskCapacity() const;
    void setDiskCapacity(int64_t bytes);
    int64_t currentMemoryUsage() const;
    int64_t currentDiskUsage() const;
    // The directory of the disk store (absolute); empty for none.
    const std::string& diskPath() const { return diskPath_; }

private:
    const std::string diskPath_;
    mutable platform::Mutex mutex_;
    std::unique_ptr<http_detail::URLCacheMemoryStore> memory_ WT_GUARDED_BY(mutex_);
    std::unique_ptr<http_detail::URLCacheDiskStore> disk_ WT_GUARDED_BY(mutex_);
};

} // namespace platform
