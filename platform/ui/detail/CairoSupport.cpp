#include "platform/ui/detail/CairoSupport.h"

#include "platform/ui/detail/ScaledCopies.h"

#include <algorithm>
#include <cmath>

namespace platform::ui::detail {

cairo_surface_t* surfaceForImage(const Image& image) {
    const auto& pixels = image.pixels();
    if (!pixels || pixels->width <= 0 || pixels->height <= 0) return nullptr;
    // Cairo only reads the pixels through this surface.
    auto* data = const_cast<unsigned char*>(pixels->data());
    return cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, pixels->width, pixels->height, pixels->stride);
}

void setSourceColor(cairo_t* cr, const Color& color, double alpha) {
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha * alpha);
}

void addPath(cairo_t* cr, const Path& path) {
    for (const auto& e : path.elements()) {
        switch (e.kind) {
        case Path::Element::Kind::Move: cairo_move_to(cr, e.points[0].x, e.points[0].y); break;
        case Path::Element::Kind::Line: cairo_line_to(cr, e.points[0].x, e.points[0].y); break;
        case Path::Element::Kind::Curve:
            cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x, e.points[2].y);
            break;
        case Path::Element::Kind::Arc:
            (e.clockwise ? cairo_arc : cairo_arc_negative)(cr, e.points[0].x, e.points[0].y, e.radius, e.start, e.end);
            break;
        case Path::Element::Kind::Close: cairo_close_path(cr); break;
        }
    }
}

namespace {

// Draws the source rectangle (in image pixels) into the target rectangle (points).
void drawPiece(cairo_t* cr, cairo_surface_t* surface, double sx, double sy, double sw, double sh, const Rect& target,
               double alpha) {
    if (sw <= 0 || sh <= 0 || target.width() <= 0 || target.height() <= 0) return;
    cairo_save(cr);
    cairo_rectangle(cr, target.minX(), target.minY(), target.width(), target.height());
    cairo_clip(cr);
    cairo_translate(cr, target.minX(), target.minY());
    cairo_scale(cr, target.width() / sw, target.height() / sh);
    // A piece of its own, so that smoothing never blends in the neighbouring piece.
    cairo_surface_t* piece = cairo_surface_create_for_rectangle(surface, sx, sy, sw, sh);
    cairo_set_source_surface(cr, piece, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    if (alpha >= 1) cairo_paint(cr);
    else cairo_paint_with_alpha(cr, alpha);
    cairo_surface_destroy(piece);
    cairo_restore(cr);
}

Rect placed(const Image& image, const Rect& rect, ContentsGravity gravity) {
    const Size size = image.size();
    if (size.width <= 0 || size.height <= 0) return rect;
    switch (gravity) {
    case ContentsGravity::Resize: return rect;
    case ContentsGravity::Center:
        return {rect.midX() - size.width / 2, rect.midY() - size.height / 2, size.width, size.height};
    case ContentsGravity::ResizeAspect:
    case ContentsGravity::ResizeAspectFill: {
        const double sx = rect.width() / size.width, sy = rect.height() / size.height;
        const double s = gravity == ContentsGravity::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
        return {rect.midX() - size.width * s / 2, rect.midY() - size.height * s / 2, size.width * s, size.height * s};
    }
    }
    return rect;
}

// Whether any of the rectangle (in user space) lies within the current clip. A picture is drawn only
// inside its rectangle, so one wholly outside the clip changes no pixel, and its pixels need not even
// be decoded or read (a view moved off the screen before it slides in, say).
bool reachesClip(cairo_t* cr, const Rect& rect) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    return rect.minX() < x2 && rect.maxX() > x1 && rect.minY() < y2 && rect.maxY() > y1;
}

// How a whole picture drawn into the target rectangle (user space, under the
// matrix `m`) maps to device pixels, and the whole device pixel its first
// pixel lands on: drawing and measuring place it alike.
PicturePlacement placeOnWholePixels(const cairo_matrix_t& m, const Image& image, const Rect& target) {
    const PixelBuffer& own = *image.pixels();
    const double sx = target.width() / own.width, sy = target.height() / own.height;
    return {image.pixels(), {m.xx * sx, m.yx * sx, m.xy * sy, m.yy * sy},
            std::round(m.xx * target.minX() + m.xy * target.minY() + m.x0),
            std::round(m.yx * target.minX() + m.yy * target.minY() + m.y0)};
}

// Draws a whole picture into the target rectangle (user space) as its pixels,
// or their copy mapped as the target asks (ScaledCopies), on whole device
// pixels: a plain copy of pixels, where scaling, turning or shifting it by
// part of a pixel while drawing costs many times more on every frame. False
// (nothing drawn) when no copy is made (too large, or nothing to see).
bool drawOnWholePixels(cairo_t* cr, const Image& image, const Rect& target, double alpha) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const PicturePlacement placement = placeOnWholePixels(m, image, target);
    std::shared_ptr<const ScaledCopy> copy;
    const PixelBuffer* pixels = placement.pixels.get();
    double left = placement.x, top = placement.y;
    if (!(placement.mapping == PixelMapping{})) {
        copy = image.scaledCopies().get(image, placement.mapping);
        if (!copy) return false;
        pixels = &copy->pixels;
        left -= copy->x, top -= copy->y;
    }
    cairo_surface_t* surface = cairo_image_surface_create_for_data(const_cast<unsigned char*>(pixels->data()),
                                                                   CAIRO_FORMAT_ARGB32, pixels->width, pixels->height,
                                                                   pixels->stride);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, surface, left, top);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    const OpaqueBox inside = copy ? copy->opaque : OpaqueBox{};
    if (alpha < 1) {
        cairo_paint_with_alpha(cr, alpha);
    } else if (inside.isEmpty() || cairo_get_operator(cr) != CAIRO_OPERATOR_OVER) {
        cairo_paint(cr);
    } else {
        // Opaque pixels drawn over anything are themselves: the part of the
        // copy that is all opaque is put as it is, the edges around it
        // blended. The rectangles lie on whole pixels, so nothing is smoothed.
        const double w = pixels->width, h = pixels->height;
        const double x1 = left + inside.x, y1 = top + inside.y, x2 = x1 + inside.width, y2 = y1 + inside.height;
        cairo_rectangle(cr, left, top, w, inside.y);
        cairo_rectangle(cr, left, y2, w, top + h - y2);
        cairo_rectangle(cr, left, y1, inside.x, inside.height);
        cairo_rectangle(cr, x2, y1, left + w - x2, inside.height);
        cairo_fill(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_rectangle(cr, x1, y1, inside.width, inside.height);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    cairo_surface_destroy(surface);
    return true;
}

} // namespace

Rect imageArea(const Image& image, const Rect& rect, ContentsGravity gravity) {
    return image.isResizable() ? rect : placed(image, rect, gravity);
}

std::optional<PicturePlacement> wholePixelPlacement(cairo_t* cr, const Image& image, const Rect& rect,
                                                    ContentsGravity gravity) {
    if (image.isResizable() || !image.isDecoded()) return std::nullopt;
    const auto& pixels = image.pixels();
    if (!pixels || pixels->width <= 0 || pixels->height <= 0) return std::nullopt;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    PicturePlacement placement = placeOnWholePixels(m, image, imageArea(image, rect, gravity));
    if (!(placement.mapping == PixelMapping{}) && !image.scaledCopies().holds(placement.mapping)) return std::nullopt;
    return placement;
}

void drawImage(cairo_t* cr, const Image& image, const Rect& rect, ContentsGravity gravity, double alpha) {
    const Rect target = imageArea(image, rect, gravity);
    if (!reachesClip(cr, target)) return;
    cairo_surface_t* surface = surfaceForImage(image);
    if (!surface) return;
    const double pw = image.pixels()->width, ph = image.pixels()->height, s = image.scale();
    if (!image.isResizable()) {
        if (!drawOnWholePixels(cr, image, target, alpha)) drawPiece(cr, surface, 0, 0, pw, ph, target, alpha);
    } else {
        // Nine pieces: the caps keep their size in points, the middle stretches.
        const EdgeInsets caps = image.capInsets();
        const double left = std::min(caps.left, rect.width() / 2), right = std::min(caps.right, rect.width() / 2);
        const double top = std::min(caps.top, rect.height() / 2), bottom = std::min(caps.bottom, rect.height() / 2);
        const double sxs[4] = {0, caps.left * s, pw - caps.right * s, pw};
        const double sys[4] = {0, caps.top * s, ph - caps.bottom * s, ph};
        const double txs[4] = {rect.minX(), rect.minX() + left, rect.maxX() - right, rect.maxX()};
        const double tys[4] = {rect.minY(), rect.minY() + top, rect.maxY() - bottom, rect.maxY()};
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                drawPiece(cr, surface, sxs[column], sys[row], sxs[column + 1] - sxs[column], sys[row + 1] - sys[row],
                          Rect(txs[column], tys[row], txs[column + 1] - txs[column], tys[row + 1] - tys[row]), alpha);
    }
    cairo_surface_destroy(surface);
}

void drawTintedImage(cairo_t* cr, const Image& image, const Rect& rect, ContentsGravity gravity, const Color& tint) {
    if (!reachesClip(cr, imageArea(image, rect, gravity))) return;
    // The image's alpha becomes a mask for the tint colour.
    cairo_push_group(cr);
    drawImage(cr, image, rect, gravity, 1);
    cairo_set_operator(cr, CAIRO_OPERATOR_ATOP);
    setSourceColor(cr, tint);
    cairo_paint(cr);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
}

} // namespace platform::ui::detail
