#pragma once
// What a view's own drawing may do, in the view's coordinates (points).
// Given to View::draw while the picture is made; it cannot be kept.

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/Path.h"

#include <functional>
#include <string>

namespace platform::ui {

class GraphicsContext {
public:
    // `open` makes the drawing library's context, the first time a call needs it: a view that draws
    // nothing costs no picture to draw into. Only the renderer makes these.
    explicit GraphicsContext(std::function<void*()> open) : open_(std::move(open)) {}

    void save();
    void restore();
    void scale(double sx, double sy);
    void clip(const Path& path);

    void fillRect(const Rect& rect, Color color);
    void fillPath(const Path& path, Color color);
    void strokePath(const Path& path, Color color, double width);
    // A radial gradient from `inner` at the centre to `outer` at the radius, over the rectangle.
    void fillRadialGradient(const Rect& rect, Point center, double radius, Color inner, Color outer);
    // Scales the image into the rectangle (stretching a resizable image's middle only).
    void drawImage(const Image& image, const Rect& rect, double alpha = 1);
    // Draws the image's shape in one colour (its alpha kept).
    void drawTintedImage(const Image& image, const Rect& rect, Color tint);
    // Lays out and draws text inside the rectangle, vertically centred.
    void drawText(const std::string& text, const Rect& rect, const Font& font, Color color,
                  TextAlignment alignment = TextAlignment::Left, int maxLines = 0,
                  LineBreakMode mode = LineBreakMode::WordWrap);

    // The drawing library's context, for the layer's own drawing code that
    // needs more than the calls above (it counts as drawing).
    void* nativeForDrawing() {
        drew_ = true;
        return native();
    }

    // Whether any drawing call was made through this context.
    bool drewAnything() const { return drew_; }

private:
    void* native();

    std::function<void*()> open_;
    void* native_ = nullptr;
    bool drew_ = false;
};

} // namespace platform::ui
