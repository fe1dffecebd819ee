#pragma once
// Decoded pictures in memory under string identifiers. Each costs 4 bytes per
// pixel; when the total passes memoryCapacity, the least recently read
// pictures go until it is down to preferredMemoryUsageAfterPurge. A memory
// warning of the application empties the cache. Safe from any thread.

#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/http/URLRequest.h"
#include "platform/ui/Image.h"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

class WCImageCache {
public:
    virtual ~WCImageCache() = default;
    virtual void addImage(const platform::ui::ImagePtr& image, const std::string& identifier) = 0;
    virtual bool removeImageWithIdentifier(const std::string& identifier) = 0;
    virtual bool removeAllImages() = 0;
    virtual platform::ui::ImagePtr imageWithIdentifier(const std::string& identifier) = 0;
};

// A cache keyed by request: the URL, with the additional identifier appended.
class WCImageRequestCache : public WCImageCache {
public:
    virtual void addImage(const platform::ui::ImagePtr& image, const platform::URLRequest& request,
                          const std::optional<std::string>& additionalIdentifier) = 0;
    virtual bool removeImage(const platform::URLRequest& request, const std::optional<std::string>& additionalIdentifier) = 0;
    virtual platform::ui::ImagePtr image(const platform::URLRequest& request, const std::optional<std::string>& additionalIdentifier) = 0;
    using WCImageCache::addImage;
};

// One entry: the picture, its key, its cost and when it was last read.
class WCCachedImage {
public:
    WCCachedImage(platform::ui::ImagePtr image, std::string identifier);
    const platform::ui::ImagePtr& image() const { return image_; }
    const std::string& identifier() const { return identifier_; }
    uint64_t totalBytes() const { return totalBytes_; }
    // Seconds on the platform clock; readers may update it side by side.
    double lastAccessDate() const { return lastAccessDate_.load(); }
    // Marks the entry read now and returns the picture.
    const platform::ui::ImagePtr& accessImage();
    std::string description() const;
    // Read less recently (the reads' order; equal dates keep it too).
    bool accessedBefore(const WCCachedImage& other) const { return lastAccessSequence_.load() < other.lastAccessSequence_.load(); }

    // 4 bytes per pixel of the picture's size in points times its scale.
    static uint64_t costOf(const platform::ui::Image& image);

private:
    void touch();
    platform::ui::ImagePtr image_;
    std::string identifier_;
    uint64_t totalBytes_;
    std::atomic<double> lastAccessDate_{0};
    std::atomic<uint64_t> lastAccessSequence_{0};
};

class WCAutoPurgingImageCache : public WCImageRequestCache {
public:
    static constexpr uint64_t kDefaultMemoryCapacity = 100ull << 20;
    static constexpr uint64_t kDefaultPreferredMemoryUsageAfterPurge = 60ull << 20;

    WCAutoPurgingImageCache() : WCAutoPurgingImageCache(kDefaultMemoryCapacity, kDefaultPreferredMemoryUsageAfterPurge) {}
    WCAutoPurgingImageCache(uint64_t memoryCapacity, uint64_t preferredMemoryCapacity);
    ~WCAutoPurgingImageCache() override;
    WCAutoPurgingImageCache(const WCAutoPurgingImageCache&) = delete;
    WCAutoPurgingImageCache& operator=(const WCAutoPurgingImageCache&) = delete;

    uint64_t memoryCapacity() const { return memoryCapacity_; }
    void setMemoryCapacity(uint64_t bytes) { memoryCapacity_ = bytes; }
    uint64_t preferredMemoryUsageAfterPurge() const { return preferredMemoryUsageAfterPurge_; }
    void setPreferredMemoryUsageAfterPurge(uint64_t bytes) { preferredMemoryUsageAfterPurge_ = bytes; }
    uint64_t memoryUsage() const;

    void addImage(const platform::ui::ImagePtr& image, const std::string& identifier) override;
    bool removeImageWithIdentifier(const std::string& identifier) override;
    bool removeAllImages() override;
    platform::ui::ImagePtr imageWithIdentifier(const std::string& identifier) override;

    void addImage(const platform::ui::ImagePtr& image, const platform::URLRequest& request,
                  const std::optional<std::string>& additionalIdentifier) override;
    bool removeImage(const platform::URLRequest& request, const std::optional<std::string>& additionalIdentifier) override;
    platform::ui::ImagePtr image(const platform::URLRequest& request, const std::optional<std::string>& additionalIdentifier) override;

    static std::string imageCacheKey(const platform::URLRequest& request, const std::optional<std::string>& additionalIdentifier);

private:
    // Removes the least recently read entries down to the preferred usage.
    void purgeLocked() WT_REQUIRES(lock_);

    std::atomic<uint64_t> memoryCapacity_;
    std::atomic<uint64_t> preferredMemoryUsageAfterPurge_;
    mutable platform::SharedMutex lock_;
    std::map<std::string, std::unique_ptr<WCCachedImage>> cachedImages_ WT_GUARDED_BY(lock_);
    uint64_t currentMemoryUsage_ WT_GUARDED_BY(lock_) = 0;
    platform::NotificationCenter::Token memoryWarningToken_ = 0;
};
