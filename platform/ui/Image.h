#pragma once
// An immutable picture: pixels (32-bit premultiplied ARGB, in the machine's
// byte order), its size in points and its scale (pixels per point). Pictures
// are loaded by name from the main bundle ("name@2x.png" is preferred on a
// scale-2 screen, then "name.png", then "name.jpg"), and cached; their size
// comes from the file's header and their pixels are decoded the first time
// they are asked for (when first drawn), so that a screen full of hidden
// pictures costs nothing until it shows them; an application can keep the
// decoded pixels on disk, so that its later starts map them instead. An animated
// image is a list of frames with one duration; a resizable image keeps its
// corners and stretches its middle; a template image is drawn in the tint
// colour of the view that shows it.

#include "platform/ui/Geometry.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::ui {

namespace detail {
class ScaledCopies;
}
class Image;
using ImagePtr = std::shared_ptr<const Image>;

struct PixelBuffer {
    int width = 0, height = 0;
    int stride = 0; // bytes per row
    std::vector<uint8_t> bytes; // the pixels, unless they are mapped
    // Read-only pixels mapped from a file (a kept decoding), unmapped with their last holder.
    std::shared_ptr<const uint8_t> mapped;

    // The pixels wherever they live: stride × height bytes.
    const uint8_t* data() const { return mapped ? mapped.get() : bytes.data(); }
    std::span<const uint8_t> view() const {
        return mapped ? std::span<const uint8_t>(mapped.get(), size_t(stride) * size_t(height)) : std::span(bytes);
    }
};

class Image {
public:
    enum class RenderingMode { Automatic, AlwaysOriginal, AlwaysTemplate };

    // From the main bundle, cached by name; nullptr when there is no such picture.
    static ImagePtr named(const std::string& name);
    // From a PNG or JPEG file, decoded on first use like a picture by name; nullptr when the file
    // cannot be read or its header is not a readable PNG's or JPEG's.
    static ImagePtr fromFile(const std::string& path, double scale = 1);
    // From encoded PNG or JPEG bytes.
    static ImagePtr fromEncoded(const std::vector<uint8_t>& bytes, double scale = 1, std::string name = {});
    // The same with only the size read now (from the header) and the pixels decoded on first use;
    // nullptr when the header is not a readable PNG's or JPEG's.
    static ImagePtr fromEncodedLazily(std::vector<uint8_t> bytes, double scale = 1, std::string name = {});
    static ImagePtr fromPixels(PixelBuffer pixels, double scale = 1, std::string name = {});
    // Frames "base0", "base1", ... until the first missing one; nullptr when there is none.
    static ImagePtr animatedNamed(const std::string& base, double duration);
    static ImagePtr animated(std::vector<ImagePtr> frames, double duration);
    // Pictures decoded on first use are kept in this directory from now on, and later found there
    // (mapped, not decoded again) while their encoded bytes stay the same; empty: not kept.
    static void keepDecodingsIn(const std::string& directory);
    // Empties the cache of named pictures (the next lookup reads the files again).
    static void clearCache();

    const std::string& name() const { return name_; }
    // Size in points.
    Size size() const { return {pixelWidth_ / scale_, pixelHeight_ / scale_}; }
    double scale() const { return scale_; }
    // Decodes a picture loaded by name on the first call; nullptr when its
    // data turn out broken past the header.
    const std::shared_ptr<const PixelBuffer>& pixels() const;
    // Whether the pixels are in memory (always, but for a named picture never asked for yet).
    bool isDecoded() const;

    const std::vector<ImagePtr>& frames() const { return frames_; }
    double duration() const { return duration_; }
    bool isAnimated() const { return !frames_.empty(); }

    const EdgeInsets& capInsets() const { return capInsets_; }
    bool isResizable() const { return resizable_; }
    ImagePtr resizable(EdgeInsets capInsets) const;

    RenderingMode renderingMode() const { return renderingMode_; }
    ImagePtr withRenderingMode(RenderingMode mode) const;

    // Copies of the pixels scaled for drawing at other sizes (detail/ScaledCopies.h).
    detail::ScaledCopies& scaledCopies() const { return *scaledCopies_; }

    Image();

private:
    struct DeferredPixels;

    std::string name_;
    std::shared_ptr<const PixelBuffer> pixels_;
    // A named picture's file until its first decoding; shared by every copy of the picture.
    std::shared_ptr<DeferredPixels> deferred_;
    int pixelWidth_ = 0, pixelHeight_ = 0;
    double scale_ = 1;
    std::vector<ImagePtr> frames_;
    double duration_ = 0;
    EdgeInsets capInsets_;
    bool resizable_ = false;
    RenderingMode renderingMode_ = RenderingMode::Automatic;
    std::shared_ptr<detail::ScaledCopies> scaledCopies_; // shared with every copy of the picture
};

} // namespace platform::ui
