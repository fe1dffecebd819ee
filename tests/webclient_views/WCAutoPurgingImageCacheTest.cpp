#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "webclient/views/WCAutoPurgingImageCache.h"

#include <gtest/gtest.h>

using platform::ui::ImagePtr;

namespace {

constexpr uint64_t kMiB = 1 << 20;

// A picture that declares w × h pixels at a scale. The cache reads only the
// size, so no pixels are allocated.
ImagePtr pictureOf(int width, int height, double scale = 1) {
    platform::ui::PixelBuffer pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.stride = width * 4;
    return platform::ui::Image::fromPixels(std::move(pixels), scale);
}
ImagePtr fourMiB() { return pictureOf(1024, 1024); }

} // namespace

TEST(WCAutoPurgingImageCache, CostIsFourBytesPerPixelAndReplacingCountsTheDifference) {
    EXPECT_EQ(WCCachedImage::costOf(*pictureOf(200, 100, 2)), 80'000u); // 100 × 50 points at scale 2
    WCAutoPurgingImageCache cache;
    cache.addImage(pictureOf(10, 10), "a");
    EXPECT_EQ(cache.memoryUsage(), 400u);
    cache.addImage(pictureOf(20, 10), "a");
    EXPECT_EQ(cache.memoryUsage(), 800u);
    EXPECT_TRUE(cache.removeImageWithIdentifier("a"));
    EXPECT_FALSE(cache.removeImageWithIdentifier("a"));
    EXPECT_EQ(cache.memoryUsage(), 0u);
    EXPECT_FALSE(cache.removeAllImages());
}

TEST(WCAutoPurgingImageCache, PurgeRemovesTheLeastRecentlyReadDownToThePreferredLevel) {
    WCAutoPurgingImageCache cache; // 100 MiB, preferred 60 MiB
    for (int i = 0; i < 25; ++i) cache.addImage(fourMiB(), "image-" + std::to_string(i));
    EXPECT_EQ(cache.memoryUsage(), 100 * kMiB); // at the capacity, not above it
    ASSERT_TRUE(cache.imageWithIdentifier("image-3")); // read just before the purge
    cache.addImage(fourMiB(), "image-25");
    EXPECT_EQ(cache.memoryUsage(), 60 * kMiB);
    // Eleven went: 0..2 and 4..11; the one read survived.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(cache.imageWithIdentifier("image-" + std::to_string(i)) != nullptr, i == 3) << i;
    }
    EXPECT_TRUE(cache.imageWithIdentifier("image-12"));
    EXPECT_TRUE(cache.imageWithIdentifier("image-25"));
}

// The level a purge frees down to can be changed after the cache is made.
TEST(WCAutoPurgingImageCache, TheNextPurgeFreesDownToTheNewPreferredLevel) {
    WCAutoPurgingImageCache cache(16 * kMiB, 12 * kMiB);
    EXPECT_EQ(cache.preferredMemoryUsageAfterPurge(), 12 * kMiB);
    cache.setPreferredMemoryUsageAfterPurge(4 * kMiB);
    EXPECT_EQ(cache.preferredMemoryUsageAfterPurge(), 4 * kMiB);
    for (int i = 0; i < 4; ++i) cache.addImage(fourMiB(), std::to_string(i));
    EXPECT_EQ(cache.memoryUsage(), 16 * kMiB);
    cache.addImage(fourMiB(), "4");
    EXPECT_EQ(cache.memoryUsage(), 4 * kMiB);
    EXPECT_TRUE(cache.imageWithIdentifier("4"));
}

// A preferred level at or above the usage frees nothing instead of wrapping round and emptying the cache.
TEST(WCAutoPurgingImageCache, APreferredLevelAboveTheUsageFreesNothing) {
    WCAutoPurgingImageCache cache(8 * kMiB, 64 * kMiB);
    for (int i = 0; i < 3; ++i) cache.addImage(fourMiB(), std::to_string(i));
    EXPECT_EQ(cache.memoryUsage(), 12 * kMiB);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(cache.imageWithIdentifier(std::to_string(i))) << i;
}

TEST(WCAutoPurgingImageCache, RequestKeysAndTheMemoryWarning) {
    WCAutoPurgingImageCache cache;
    platform::URLRequest request("http://127.0.0.1/a.png");
    cache.addImage(pictureOf(2, 2), request, std::nullopt);
    cache.addImage(pictureOf(3, 3), request, std::string("-thumb"));
    EXPECT_EQ(cache.imageWithIdentifier("http://127.0.0.1/a.png")->size().width, 2);
    EXPECT_EQ(cache.imageWithIdentifier("http://127.0.0.1/a.png-thumb")->size().width, 3);
    EXPECT_TRUE(cache.removeImage(request, std::string("-thumb")));
    EXPECT_FALSE(cache.image(request, std::string("-thumb")));

    platform::NotificationCenter::defaultCenter().post(platform::ui::Application::kDidReceiveMemoryWarningNotification);
    EXPECT_FALSE(cache.image(request, std::nullopt));
    EXPECT_EQ(cache.memoryUsage(), 0u);
}
