#pragma once
// Copies of one picture's pixels scaled (and turned) as they are drawn. A
// picture drawn at a scale (a view under a scaled container, pictures of
// another scale than the screen's) or turned is then drawn frame after frame
// as a plain copy of pixels on whole pixels, not scaled and smoothed again
// each time. Every copy of an Image (another rendering mode, an animation's
// first frame) shares them, and they go with the last of those; at most
// kKept are kept, the one drawn longest ago dropped first (a picture under a
// scale animation asks for a new one each frame). Any thread, as pictures
// are shared.

#include "platform/foundation/Mutex.h"
#include "platform/ui/Image.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::ui::detail {

// How a picture's pixels map to device pixels, less where: x' = a·x + c·y, y' = b·x + d·y.
struct PixelMapping {
    double a = 1, b = 0, c = 0, d = 1;
    bool operator==(const PixelMapping&) const = default;
};

// A rectangle of a copy's pixels, every one of them opaque.
struct OpaqueBox {
    int x = 0, y = 0, width = 0, height = 0;
    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool operator==(const OpaqueBox&) const = default;
};

// The picture's pixels as mapped, the picture's first pixel at (0, 0) landing
// at (x, y) in the copy's pixels (whole numbers, negative for a turned picture).
// `opaque` is a rectangle of it whose pixels are all opaque (the part within
// the smoothed edges of an opaque picture), empty when none was found: drawn
// over anything, those pixels are put as they are, with no blending.
struct ScaledCopy {
    PixelMapping mapping;
    PixelBuffer pixels;
    int x = 0, y = 0;
    OpaqueBox opaque;
};

// The rectangle left when the edges of `pixels` are peeled off, one line at a
// time, while an edge line has a pixel that is not opaque; empty unless every
// pixel within it is opaque.
OpaqueBox opaqueBox(const PixelBuffer& pixels);

// Where a picture drawn as a plain copy of pixels lands: its own pixels, or
// their copy mapped so, with the picture's first pixel on the whole device
// pixel (x, y). Two draws placed alike (under the same clip) make the same
// pixels, whatever part of a pixel their exact places differ by.
struct PicturePlacement {
    std::shared_ptr<const PixelBuffer> pixels; // the picture's own, which the copies are made from
    PixelMapping mapping;
    double x = 0, y = 0;
    bool operator==(const PicturePlacement&) const = default;
};

class ScaledCopies {
public:
    static constexpr size_t kKept = 2;
    static constexpr int64_t kLargestPixels = int64_t(4096) * 4096;

    // `image`'s pixels mapped so, made on the first ask for the mapping;
    // nullptr when the picture has no pixels, or the copy would be empty or
    // larger than kLargestPixels.
    std::shared_ptr<const ScaledCopy> get(const Image& image, const PixelMapping& mapping);
    // Whether a copy mapped so is kept (then it could be made: drawn, it is a plain copy of pixels).
    bool holds(const PixelMapping& mapping) const;
    size_t count() const;

private:
    mutable platform::Mutex lock_;
    std::vector<std::shared_ptr<const ScaledCopy>> copies_ WT_GUARDED_BY(lock_); // the one drawn last at the end
};

} // namespace platform::ui::detail
