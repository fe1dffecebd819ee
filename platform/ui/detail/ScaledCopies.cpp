#include "platform/ui/detail/ScaledCopies.h"

#include "platform/ui/detail/CairoSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
    copy->opaque = opaqueBox(pixels);
    return copy;
}

} // namespace

OpaqueBox opaqueBox(const PixelBuffer& pixels) {
    const auto notOpaque = [&](int x, int y) {
        uint32_t argb = 0;
        std::memcpy(&argb, pixels.data() + size_t(y) * size_t(pixels.stride) + size_t(x) * 4, 4);
        return argb >> 24 != 0xff;
    };
    // The share of a line's pixels that are not opaque: a row at y, or a column at x.
    const auto rowShare = [&](int y, int x1, int x2) {
        int count = 0;
        for (int x = x1; x < x2; ++x) count += notOpaque(x, y);
        return double(count) / (x2 - x1);
    };
    const auto columnShare = [&](int x, int y1, int y2) {
        int count = 0;
        for (int y = y1; y < y2; ++y) count += notOpaque(x, y);
        return double(count) / (y2 - y1);
    };
    // A smoothed edge is a line mostly not opaque, where a corner's pixel
    // is one of a line otherwise opaque: the worst line goes first.
    int left = 0, top = 0, right = pixels.width, bottom = pixels.height;
    while (left < right && top < bottom) {
        const double shares[] = {rowShare(top, left, right), rowShare(bottom - 1, left, right),
                                 columnShare(left, top, bottom), columnShare(right - 1, top, bottom)};
        const auto worst = std::max_element(std::begin(shares), std::end(shares)) - std::begin(shares);
        if (shares[worst] == 0) break;
        if (worst == 0) ++top;
        else if (worst == 1) --bottom;
        else if (worst == 2) ++left;
        else --right;
    }
    if (left >= right || top >= bottom) return {};
    for (int y = top + 1; y < bottom - 1 && right - left > 2; ++y)
        if (rowShare(y, left + 1, right - 1) > 0) return {}; // a hole inside: not worth boxes around it
    return {left, top, right - left, bottom - top};
}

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
