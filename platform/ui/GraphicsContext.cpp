/*
 * Carries out a view's drawing calls with Cairo, on a context opened at first use. Calls that
 * paint set the drawn flag and then fill, stroke or hand over to the detail helpers. Saving,
 * restoring, scaling and clipping open the context as well, but do not count as drawing.
 */
#include "platform/ui/GraphicsContext.h"

#include "platform/ui/detail/CairoSupport.h"
#include "platform/ui/detail/TextLayout.h"

namespace platform::ui {

namespace {
cairo_t* cairo(void* native) { return static_cast<cairo_t*>(native); }
} // namespace

void* GraphicsContext::native() {
    if (!native_) native_ = open_();
    return native_;
}

void GraphicsContext::save() { cairo_save(cairo(native())); }
// Needs a matching earlier save; without one Cairo puts the context into an error state.
void GraphicsContext::restore() { cairo_restore(cairo(native())); }
void GraphicsContext::scale(double sx, double sy) { cairo_scale(cairo(native()), sx, sy); }

void GraphicsContext::clip(const Path& path) {
    // Starts from an empty path, or segments left from earlier drawing would join the clip.
    cairo_new_path(cairo(native()));
    detail::addPath(cairo(native()), path);
    // Cairo intersects this with the clip already in force, so clipping only narrows the area
    // until a restore.
    cairo_clip(cairo(native()));
}

void GraphicsContext::fillRect(const Rect& rect, Color color) { fillPath(Path::rect(rect), color); }

void GraphicsContext::fillPath(const Path& path, Color color) {
    drew_ = true;
    cairo_t* cr = cairo(native());
    cairo_new_path(cr);
    detail::addPath(cr, path);
    detail::setSourceColor(cr, color);
    cairo_fill(cr);
}

void GraphicsContext::strokePath(const Path& path, Color color, double width) {
    drew_ = true;
    cairo_t* cr = cairo(native());
    cairo_new_path(cr);
    detail::addPath(cr, path);
    detail::setSourceColor(cr, color);
    // The width is in the scaled units: after scale(2, 2) a width of 1 covers 2.
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

void GraphicsContext::fillRadialGradient(const Rect& rect, Point center, double radius, Color inner, Color outer) {
    drew_ = true;
    cairo_t* cr = cairo(native());
    // Both circles share the centre and the first has radius 0, so stop 0 is the centre and stop 1
    // the edge. Beyond the radius Cairo continues the outer colour.
    cairo_pattern_t* gradient = cairo_pattern_create_radial(center.x, center.y, 0, center.x, center.y, radius);
    cairo_pattern_add_color_stop_rgba(gradient, 0, inner.red, inner.green, inner.blue, inner.alpha);
    cairo_pattern_add_color_stop_rgba(gradient, 1, outer.red, outer.green, outer.blue, outer.alpha);
    cairo_save(cr);
    cairo_rectangle(cr, rect.minX(), rect.minY(), rect.width(), rect.height());
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_restore(cr);
    // Releases the reference from creation; the context held its own while the gradient was its
    // source.
    cairo_pattern_destroy(gradient);
}

void GraphicsContext::drawImage(const Image& image, const Rect& rect, double alpha) {
    drew_ = true;
    detail::drawImage(cairo(native()), image, rect, ContentsGravity::Resize, alpha);
}

void GraphicsContext::drawTintedImage(const Image& image, const Rect& rect, Color tint) {
    drew_ = true;
    detail::drawTintedImage(cairo(native()), image, rect, ContentsGravity::Resize, tint);
}

void GraphicsContext::drawText(const std::string& text, const Rect& rect, const Font& font, Color color,
                               TextAlignment alignment, int maxLines, LineBreakMode mode) {
    drew_ = true;
    detail::drawText(cairo(native()), text, rect, font, color, alignment, maxLines, mode);
}

} // namespace platform::ui
