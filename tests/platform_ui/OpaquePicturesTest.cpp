// A picture drawn from a mapped copy puts the part of the copy that is all
// opaque as it is, without blending it with what lies under it. Each row draws
// a picture through the renderer's own code and sets the result against the
// same copy blended whole (what drawing every pixel of it over the target
// puts), byte for byte: pictures opaque, opaque but for one pixel at a corner,
// an edge or the middle, with a hole, translucent; scaled down, up and turned
// by a quarter, shifted by parts of a pixel; under a clip cutting through the
// picture; drawn at full or part opacity; over a target that is partly
// transparent. And the opaque part is found where there is one (the rows
// would pass without it), and holds opaque pixels alone.

#include "UiTestSupport.h"

#include "platform/ui/detail/CairoSupport.h"
#include "platform/ui/detail/ScaledCopies.h"

#include <cairo.h>

#include <cstring>
#include <functional>
#include <string>

using namespace platform::ui;

namespace {

constexpr int kWidth = 64, kHeight = 56;

// A picture of 30 × 24 pixels at scale 1 in colours that change from pixel to
// pixel, opaque unless `alphaAt` says otherwise.
ImagePtr picture(const std::function<uint32_t(int x, int y)>& alphaAt) {
    PixelBuffer pixels;
    pixels.width = 30, pixels.height = 24, pixels.stride = pixels.width * 4;
    pixels.bytes.resize(size_t(pixels.stride) * size_t(pixels.height));
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x) {
            const uint32_t a = alphaAt(x, y);
            // Premultiplied: no channel above the alpha.
            const uint32_t r = (x * 37 + y * 11) % 256 * a / 255, g = (x * 5 + y * 29) % 256 * a / 255,
                           b = (x * y * 7 + 40) % 256 * a / 255;
            const uint32_t argb = a << 24 | r << 16 | g << 8 | b;
            std::memcpy(pixels.bytes.data() + size_t(y) * size_t(pixels.stride) + size_t(x) * 4, &argb, 4);
        }
    return Image::fromPixels(std::move(pixels), 1);
}

// A target in stripes of colour, a quarter of it transparent and a quarter translucent.
PixelBuffer target() {
    PixelBuffer pixels;
    pixels.width = kWidth, pixels.height = kHeight, pixels.stride = kWidth * 4;
    pixels.bytes.resize(size_t(pixels.stride) * size_t(kHeight));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t argb = (x + y) % 4 == 0 ? 0 : (x + y) % 4 == 1 ? 0x80402010 : 0xff000000 | uint32_t(x * 4) << 16 | uint32_t(y * 4);
            std::memcpy(pixels.bytes.data() + size_t(y) * size_t(pixels.stride) + size_t(x) * 4, &argb, 4);
        }
    return pixels;
}

struct Way {
    const char* name;
    cairo_matrix_t matrix; // points to pixels
};

struct Drawn {
    PixelBuffer pixels;
    std::shared_ptr<const detail::ScaledCopy> copy;
};

// Draws the picture into a fresh target under the matrix and clip: through
// drawImage, or (`blendedWhole`) as its copy blended over the target pixel by pixel.
Drawn draw(const ImagePtr& image, const Way& way, const cairo_rectangle_int_t* clip, double alpha, bool blendedWhole) {
    Drawn drawn{target(), nullptr};
    cairo_surface_t* surface = cairo_image_surface_create_for_data(drawn.pixels.bytes.data(), CAIRO_FORMAT_ARGB32,
                                                                   kWidth, kHeight, drawn.pixels.stride);
    cairo_t* cr = cairo_create(surface);
    if (clip) {
        cairo_rectangle(cr, clip->x, clip->y, clip->width, clip->height);
        cairo_clip(cr);
    }
    cairo_set_matrix(cr, &way.matrix);
    const Rect rect(0, 0, 30, 24);
    // The copy is made by the first draw; its place is then known.
    if (!blendedWhole) detail::drawImage(cr, *image, rect, ContentsGravity::Resize, alpha);
    const auto placement = detail::wholePixelPlacement(cr, *image, rect, ContentsGravity::Resize);
    if (placement) drawn.copy = image->scaledCopies().get(*image, placement->mapping);
    if (blendedWhole && placement && drawn.copy) {
        const PixelBuffer& copy = drawn.copy->pixels;
        cairo_surface_t* source = cairo_image_surface_create_for_data(const_cast<unsigned char*>(copy.data()),
                                                                      CAIRO_FORMAT_ARGB32, copy.width, copy.height, copy.stride);
        cairo_identity_matrix(cr);
        cairo_set_source_surface(cr, source, placement->x - drawn.copy->x, placement->y - drawn.copy->y);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint_with_alpha(cr, alpha);
        cairo_surface_destroy(source);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return drawn;
}

std::string firstDifference(const PixelBuffer& a, const PixelBuffer& b) {
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (std::memcmp(a.data() + size_t(y) * size_t(a.stride) + size_t(x) * 4,
                            b.data() + size_t(y) * size_t(b.stride) + size_t(x) * 4, 4) != 0)
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    return {};
}

class OpaquePicturesTest : public uitest::UiTest {};

TEST_F(OpaquePicturesTest, AnOpaquePartPutAsItIsDrawsWhatBlendingTheWholeCopyDraws) {
    struct Kind {
        const char* name;
        std::function<uint32_t(int, int)> alphaAt;
        bool hasOpaquePart;
    };
    const Kind kinds[] = {
        {"opaque", [](int, int) { return 0xffu; }, true},
        {"one pixel translucent at a corner", [](int x, int y) { return x == 0 && y == 0 ? 0x70u : 0xffu; }, true},
        {"one pixel translucent on an edge", [](int x, int y) { return x == 29 && y == 11 ? 0x70u : 0xffu; }, true},
        {"one pixel translucent in the middle", [](int x, int y) { return x == 15 && y == 12 ? 0x70u : 0xffu; }, false},
        {"a transparent hole", [](int x, int y) { return x > 10 && x < 20 && y > 8 && y < 16 ? 0u : 0xffu; }, false},
        {"translucent", [](int, int) { return 0x90u; }, false},
    };
    const Way ways[] = {
        {"scaled down, shifted", {0.87, 0, 0, 0.87, 7.3, 5.6}},
        {"scaled up, shifted", {1.37, 0, 0, 1.37, 3.45, 2.2}},
        {"turned a quarter", {0, 1.1, -1.1, 0, 40.7, 4.3}},
    };
    const cairo_rectangle_int_t cut{13, 9, 21, 17};
    for (const Kind& kind : kinds) {
        const ImagePtr image = picture(kind.alphaAt);
        for (const Way& way : ways)
            for (const cairo_rectangle_int_t* clip : {static_cast<const cairo_rectangle_int_t*>(nullptr), &cut})
                for (const double alpha : {1.0, 0.6}) {
                    SCOPED_TRACE(std::string(kind.name) + ", " + way.name + (clip ? ", clipped" : "") +
                                 ", opacity " + std::to_string(alpha));
                    const Drawn drawn = draw(image, way, clip, alpha, false);
                    const Drawn blended = draw(image, way, clip, alpha, true);
                    ASSERT_TRUE(drawn.copy) << "drawn from a mapped copy";
                    EXPECT_EQ(firstDifference(drawn.pixels, blended.pixels), "");
                    EXPECT_EQ(!drawn.copy->opaque.isEmpty(), kind.hasOpaquePart);
                }
    }
}

TEST_F(OpaquePicturesTest, TheOpaquePartHoldsOpaquePixelsAloneAndReachesTheSmoothedEdges) {
    PixelBuffer pixels;
    pixels.width = 6, pixels.height = 5, pixels.stride = 24;
    const auto with = [&](std::initializer_list<std::pair<int, int>> notOpaque) {
        pixels.bytes.assign(size_t(pixels.stride) * 5, 0xff);
        for (const auto& [x, y] : notOpaque) pixels.bytes[size_t(y) * 24 + size_t(x) * 4 + 3] = 0x7f;
        return detail::opaqueBox(pixels);
    };
    using Box = detail::OpaqueBox;
    EXPECT_EQ(with({}), (Box{0, 0, 6, 5}));
    // Edges peeled one line at a time, the line with the largest share of pixels not opaque first.
    EXPECT_EQ(with({{0, 0}, {5, 0}, {0, 4}, {5, 4}}), (Box{1, 0, 4, 5}));
    EXPECT_EQ(with({{2, 0}}), (Box{0, 1, 6, 4}));
    EXPECT_EQ(with({{5, 2}}), (Box{0, 0, 5, 5}));
    EXPECT_EQ(with({{0, 2}, {1, 2}}), (Box{2, 0, 4, 5}));
    // A pixel within the opaque lines found: no box.
    EXPECT_EQ(with({{1, 1}}), Box{});
    EXPECT_EQ(with({{2, 2}}), Box{});
    EXPECT_EQ(with({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}), (Box{3, 0, 3, 3}));
    EXPECT_EQ(with({{0, 0}, {5, 0}, {0, 1}, {5, 1}, {0, 2}, {5, 2}, {0, 3}, {5, 3}, {0, 4}, {5, 4}, {2, 2}}), Box{});
}

} // namespace
