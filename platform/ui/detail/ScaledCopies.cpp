#include "platform/ui/detail/ScaledCopies.h"

#include "platform/ui/detail/CairoSupport.h"

#include <algorithm>
#include <cmath>

namespace platform::ui::detail {

namespace {

// Smoothed, with the edge pixels stretched to the picture's edge and cut
// there, as a picture mapped while it is drawn looks.
std::shared_ptr<const ScaledCopy> mapped(const Image& image, const PixelMapping& mapping) {
    const auto& source = image.pixels();
    if (!source || source->width <= 0 || source->height <= 0) return nullptr;
    const double w = source->width, h = source->height;
    double x1 = INFINITY, y1 = INFINITY, x2 = -INFINITY, y2 = -INFINITY;
    for (const auto& [u, v] : {std::pair{0.0, 0.0}, std::pair{w, 0.0}, std::pair{0.0, h}, std::pair{w, h}}) {
        const double x = mapping.a * u + mapping.c * v, y = mapping.b * u + mapping.d * v;
        x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
    }
    // Near-whole edges are taken as whole: a picture scaled to 99.9999 pixels is 100 wide, not 101.
    constexpr double kSlack = 1e-6;
    const double left = std::floor(x1 + kSlack), top = std::floor(y1 + kSlack);
    const double width = std::ceil(x2 - kSlack) - left, height = std::ceil(y2 - kSlack) - top;
    if (!(width >= 1 && height >= 1) || width * height > double(ScaledCopies::kLargestPixels)) return nullptr;
    auto copy = std::make_shared<ScaledCopy>();
    copy->mapping = mapping;
    copy->x = int(-left), copy->y = int(-top);
    PixelBuffer& pixels = copy->pixels;
    pixels.width = int(width), pixels.height = int(height);
    pixels.stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, pixels.width);
    pixels.bytes.assign(size_t(pixels.stride) * size_t(pixels.height), 0);
    cairo_surface_t* surface = surfaceForImage(image);
    cairo_surface_t* target = cairo_image_surface_create_for_data(pixels.bytes.data(), CAIRO_FORMAT_ARGB32,
                                                                  pixels.width, pixels.height, pixels.stride);
    cairo_t* cr = cairo_create(target);
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, mapping.a, mapping.b, mapping.c, mapping.d, -left, -top);
    cairo_set_matrix(cr, &matrix);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    cairo_surface_destroy(surface);
    return copy;
}

} // namespace

std::shared_ptr<const ScaledCopy> ScaledCopies::get(const Image& image, const PixelMapping& mapping) {
    const auto sameMapping = [&](const auto& copy) { return copy->mapping == mapping; };
    {
        platform::MutexLock hold(lock_);
        const auto kept = std::find_if(copies_.begin(), copies_.end(), sameMapping);
        if (kept != copies_.end()) {
            std::rotate(kept, kept + 1, copies_.end()); // now the one drawn last
            return copies_.back();
        }
    }
    // Made unlocked: another thread drawing the same picture is not held up.
    auto copy = mapped(image, mapping);
    if (!copy) return nullptr;
    platform::MutexLock hold(lock_);
    const auto kept = std::find_if(copies_.begin(), copies_.end(), sameMapping);
    if (kept != copies_.end()) return *kept; // made meanwhile on another thread
    if (copies_.size() >= kKept) copies_.erase(copies_.begin());
    copies_.push_back(copy);
    return copy;
}

bool ScaledCopies::holds(const PixelMapping& mapping) const {
    platform::MutexLock hold(lock_);
    return std::any_of(copies_.begin(), copies_.end(), [&](const auto& copy) { return copy->mapping == mapping; });
}

size_t ScaledCopies::count() const {
    platform::MutexLock hold(lock_);
    return copies_.size();
}

} // namespace platform::ui::detail
