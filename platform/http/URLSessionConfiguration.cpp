/*
 * Gives ephemeral configurations a cache of their own, and looks the shared cache up on each call
 * instead of storing it.
 */
#include "platform/http/URLSessionConfiguration.h"

#include "platform/http/URLCache.h"

namespace platform {

namespace {
// 4 << 20 is 4,194,304.
constexpr int64_t kEphemeralCacheMemoryCapacity = 4 << 20;
}

URLSessionConfiguration URLSessionConfiguration::ephemeralConfiguration() {
    URLSessionConfiguration configuration(true);
    configuration.setURLCache(std::make_shared<URLCache>(kEphemeralCacheMemoryCapacity, 0, std::string()));
    return configuration;
}

std::shared_ptr<URLCache> URLSessionConfiguration::urlCache() const { return usesSharedCache_ ? URLCache::shared() : cache_; }

} // namespace platform
