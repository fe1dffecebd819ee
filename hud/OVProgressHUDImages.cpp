/*
 * Makes small pictures on demand and keeps them for the life of the process. A request goes to the
 * cache first, then to a PNG in the resource bundle, and last to a drawing routine chosen by name.
 * The stroked shapes share one rasterising helper, while the angular mask is computed pixel by
 * pixel. One lock covers the whole request, so concurrent first callers get the same picture.
 */
#include "hud/OVProgressHUDImages.h"
#include "platform/foundation/Mutex.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/Device.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/ShapeLayer.h"

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>

using platform::ui::Color;
using platform::ui::ImagePtr;
using platform::ui::Path;
using platform::ui::Point;

namespace {

// Side in points of both the drawing area and the rendered picture. The shapes leave room for half
// their line width: the info circle reaches 12.5 + 1 = 13.5 from its centre, inside the 14
// available.
constexpr double kSide = 28;

// A white stroke drawing of 28 × 28 points (used as a template: the overlay tints it).
ImagePtr strokeDrawing(const Path& path, double width) {
    auto layer = platform::ui::ShapeLayer::make();
    layer->setFrame({0, 0, kSide, kSide});
    layer->setPath(path);
    layer->setFillColor(Color::clear());
    layer->setStrokeColor(Color::whiteColor());
    layer->setLineWidth(width);
    layer->setLineCap(platform::ui::LineCap::Round);
    layer->setLineJoin(platform::ui::LineJoin::Round);
    // The same scale goes to the renderer and the image, so the picture measures 28 points on any
    // screen; at scale 2 it holds 56 × 56 pixels.
    const double scale = platform::ui::Screen::scale();
    return platform::ui::Image::fromPixels(platform::ui::Renderer::renderLayer(*layer, {kSide, kSide}, scale), scale);
}

ImagePtr drawSuccess() {
    Path check;
    check.moveTo({5, 14.5});
    check.lineTo({11.5, 21});
    check.lineTo({23, 7.5});
    return strokeDrawing(check, 3);
}

ImagePtr drawError() {
    Path cross;
    cross.moveTo({7, 7});
    cross.lineTo({21, 21});
    cross.moveTo({21, 7});
    cross.lineTo({7, 21});
    return strokeDrawing(cross, 3);
}

ImagePtr drawInfo() {
    Path info = Path::arc({14, 14}, 12.5, 0, 2 * std::numbers::pi, true);
    info.moveTo({14, 12});
    info.lineTo({14, 20.5});
    // This stroke is only 0.1 long; its round caps turn it into the dot of the "i".
    info.moveTo({14, 7.5});
    info.lineTo({14, 7.6});
    return strokeDrawing(info, 2);
}

// Opaque at twelve o'clock, fading clockwise to clear: the spinner's arc
// shows through it brightest at its head.
ImagePtr drawAngleMask() {
    constexpr int kPixels = 96;
    platform::ui::PixelBuffer pixels;
    pixels.width = pixels.height = kPixels;
    pixels.stride = kPixels * 4;
    pixels.bytes.resize(size_t(pixels.stride) * kPixels);
    for (int y = 0; y < kPixels; ++y) {
        for (int x = 0; x < kPixels; ++x) {
            // Sampled at pixel centres, with y negated because rows run downwards. Three o'clock
            // gives a turn of 0.25 and alpha 64, nine o'clock (a negative angle, lifted by one
            // turn) 0.75 and alpha 191.
            const double angle = std::atan2(x + 0.5 - kPixels / 2.0, -(y + 0.5 - kPixels / 2.0)); // 0 at the top, clockwise
            const double turn = angle < 0 ? angle / (2 * std::numbers::pi) + 1 : angle / (2 * std::numbers::pi);
            const auto alpha = static_cast<uint8_t>(std::lround(255 * turn));
            // Premultiplied ARGB, white.
            const uint32_t argb = uint32_t(alpha) << 24 | uint32_t(alpha) << 16 | uint32_t(alpha) << 8 | alpha;
            std::memcpy(pixels.bytes.data() + size_t(y) * pixels.stride + size_t(x) * 4, &argb, 4);
        }
    }
    return platform::ui::Image::fromPixels(std::move(pixels), 2);
}

// Null when the bundle or the picture in it is not found, which sends named() on to the drawing.
ImagePtr fromBundle(const std::string& name) {
    const auto bundlePath = platform::Bundle::main().pathForResource("OVProgressHUD", "bundle");
    if (!bundlePath) return nullptr;
    const auto path = platform::Bundle(*bundlePath).pathForResource(name, "png");
    return path ? platform::ui::Image::fromFile(*path, platform::ui::Screen::scale()) : nullptr;
}

} // namespace

namespace OVProgressHUDImages {

ImagePtr named(const std::string& name) {
    static platform::Mutex lock;
    static std::map<std::string, ImagePtr> made WT_GUARDED_BY(lock);
    platform::MutexLock guard(lock);
    if (const auto found = made.find(name); found != made.end()) return found->second;
    ImagePtr image = fromBundle(name);
    if (!image) {
        if (name == "success") image = drawSuccess();
        else if (name == "error") image = drawError();
        else if (name == "info") image = drawInfo();
        else if (name == "angle-mask") image = drawAngleMask();
    }
    // A name that matches nothing is stored as null too, so later requests for it return null
    // without searching the bundle again.
    made[name] = image;
    return image;
}

} // namespace OVProgressHUDImages
