/*
 * Keeps images in memory under string identifiers and evicts the least recently used when their
 * estimated size passes a capacity. The request-based methods build an identifier with
 * imageCacheKey and hand it to the string-based ones. Entries carry their cost and access stamps;
 * the cache keeps a running sum of the costs, adjusted under the writer lock by additions,
 * removals and purges. Lookups take only the reader lock, and a memory warning empties the cache.
 */
#include "webclient/views/WCAutoPurgingImageCache.h"

#include "platform/foundation/Clock.h"
#include "platform/ui/Application.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

using platform::ui::ImagePtr;

// --- WCCachedImage ---------------------------------------------------------------

WCCachedImage::WCCachedImage(ImagePtr image, std::string identifier)
    : image_(std::move(image)), identifier_(std::move(identifier)), totalBytes_(image_ ? costOf(*image_) : 0) {
    touch();
}

// The counter gives each touch in the process its own number, so two touches within one clock
// reading can still be told apart.
void WCCachedImage::touch() {
    static std::atomic<uint64_t> sequence{0};
    lastAccessDate_.store(platform::Clock::unixNow());
    lastAccessSequence_.store(++sequence);
}

const ImagePtr& WCCachedImage::accessImage() {
    touch();
    return image_;
}

// Estimates four bytes for each pixel: 100.5 by 50 at scale 2 gives 201 * 100 * 4 = 80,400.
// Negative sizes count as zero, since the cast to unsigned would turn them into huge costs.
uint64_t WCCachedImage::costOf(const platform::ui::Image& image) {
    const auto size = image.size();
    const double width = std::max(0.0, size.width * image.scale()), height = std::max(0.0, size.height * image.scale());
    return static_cast<uint64_t>(std::llround(width)) * static_cast<uint64_t>(std::llround(height)) * 4;
}

std::string WCCachedImage::description() const {
    return "Idenfitier: " + identifier_ + "  lastAccessDate: " + std::to_string(lastAccessDate()) + " ";
}

// --- WCAutoPurgingImageCache -------------------------------------------------------

WCAutoPurgingImageCache::WCAutoPurgingImageCache(uint64_t memoryCapacity, uint64_t preferredMemoryCapacity)
    : memoryCapacity_(memoryCapacity), preferredMemoryUsageAfterPurge_(preferredMemoryCapacity) {
    memoryWarningToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::ui::Application::kDidReceiveMemoryWarningNotification, nullptr,
        [this](const platform::Notification&) { removeAllImages(); });
}

WCAutoPurgingImageCache::~WCAutoPurgingImageCache() { platform::NotificationCenter::defaultCenter().removeObserver(memoryWarningToken_); }

uint64_t WCAutoPurgingImageCache::memoryUsage() const {
    platform::ReaderLock lock(lock_);
    return currentMemoryUsage_;
}

void WCAutoPurgingImageCache::addImage(const ImagePtr& image, const std::string& identifier) {
    if (!image) return;
    auto entry = std::make_unique<WCCachedImage>(image, identifier);
    platform::WriterLock lock(lock_);
    auto& slot = cachedImages_[identifier];
    // Replacing an image takes the old cost out first: with 100,000 in use, swapping 80,400 for
    // 40,000 leaves 59,600.
    if (slot) currentMemoryUsage_ -= slot->totalBytes();
    currentMemoryUsage_ += entry->totalBytes();
    slot = std::move(entry);
    // Purges only above the capacity, not at it, and can evict even the image just added if the
    // others do not free enough.
    if (currentMemoryUsage_ > memoryCapacity_) purgeLocked();
}

// Call with the writer lock held. With a preferred level of 60 and 110 in use, 50 must go: of
// entries costing 30, 30 and 50, oldest first, the first two are removed, which leaves 50.
void WCAutoPurgingImageCache::purgeLocked() {
    const uint64_t preferred = preferredMemoryUsageAfterPurge_;
    // A preferred level at or above the usage frees nothing (never wraps round).
    const uint64_t bytesToFree = currentMemoryUsage_ > preferred ? currentMemoryUsage_ - preferred : 0;
    if (bytesToFree == 0) return;
    std::vector<WCCachedImage*> entries;
    entries.reserve(cachedImages_.size());
    for (auto& [identifier, entry] : cachedImages_) entries.push_back(entry.get());
    std::sort(entries.begin(), entries.end(), [](const WCCachedImage* a, const WCCachedImage* b) { return a->accessedBefore(*b); });
    uint64_t bytesFreed = 0;
    // Identifiers are copied because erasing an entry destroys the string it owns, and collected
    // first so the map does not change while the entry pointers are in use.
    std::vector<std::string> removed;
    for (const auto* entry : entries) {
        bytesFreed += entry->totalBytes();
        removed.push_back(entry->identifier());
        if (bytesFreed >= bytesToFree) break;
    }
    for (const auto& identifier : removed) cachedImages_.erase(identifier);
    currentMemoryUsage_ -= bytesFreed;
}

bool WCAutoPurgingImageCache::removeImageWithIdentifier(const std::string& identifier) {
    platform::WriterLock lock(lock_);
    const auto found = cachedImages_.find(identifier);
    if (found == cachedImages_.end()) return false;
    currentMemoryUsage_ -= found->second->totalBytes();
    cachedImages_.erase(found);
    return true;
}

bool WCAutoPurgingImageCache::removeAllImages() {
    platform::WriterLock lock(lock_);
    if (cachedImages_.empty()) return false;
    cachedImages_.clear();
    currentMemoryUsage_ = 0;
    return true;
}

ImagePtr WCAutoPurgingImageCache::imageWithIdentifier(const std::string& identifier) {
    platform::ReaderLock lock(lock_);
    const auto found = cachedImages_.find(identifier);
    // accessImage returns a reference into the entry; it is copied into the result while the lock
    // is held, before a purge could destroy the entry.
    return found == cachedImages_.end() ? nullptr : found->second->accessImage();
}

std::string WCAutoPurgingImageCache::imageCacheKey(const platform::URLRequest& request,
                                                   const std::optional<std::string>& additionalIdentifier) {
    // Lookup and removal must pass the same additional identifier as the add did: a.png with
    // -round is stored as a.png-round.
    return request.url() + additionalIdentifier.value_or("");
}

void WCAutoPurgingImageCache::addImage(const ImagePtr& image, const platform::URLRequest& request,
                                       const std::optional<std::string>& additionalIdentifier) {
    addImage(image, imageCacheKey(request, additionalIdentifier));
}

bool WCAutoPurgingImageCache::removeImage(const platform::URLRequest& request, const std::optional<std::string>& additionalIdentifier) {
    return removeImageWithIdentifier(imageCacheKey(request, additionalIdentifier));
}

ImagePtr WCAutoPurgingImageCache::image(const platform::URLRequest& request, const std::optional<std::string>& additionalIdentifier) {
    return imageWithIdentifier(imageCacheKey(request, additionalIdentifier));
}
