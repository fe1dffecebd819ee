#pragma once
// Cairo helpers shared by the renderer and the graphics context.

#include "platform/ui/Color.h"
#include "platform/ui/Image.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Path.h"
#include "platform/ui/detail/ScaledCopies.h"

#include <cairo.h>
#include <optional>

namespace platform::ui::detail {

// A surface over the image's pixels (no copy); release with cairo_surface_destroy.
cairo_surface_t* surfaceForImage(const Image& image);
void setSourceColor(cairo_t* cr, const Color& color, double alpha = 1);
void addPath(cairo_t* cr, const Path& path);
// Where drawImage puts the image in the rectangle (beyond it for a centred or
// filling image larger than the rectangle; the rectangle for a resizable one).
Rect imageArea(const Image& image, const Rect& rect, ContentsGravity gravity);
// Draws the image into the rectangle as the gravity says; a resizable image
// keeps its caps and stretches its middle.
void drawImage(cairo_t* cr, const Image& image, const Rect& rect, ContentsGravity gravity, double alpha);
// Where drawImage(cr, image, rect, gravity, alpha) puts the picture when it
// draws it as a plain copy of whole pixels, found without drawing; none where
// it cannot tell so (a resizable picture, whose pieces are smoothed where they
// land; pixels not decoded yet; a mapped copy never made, which may be too
// large to make).
std::optional<PicturePlacement> wholePixelPlacement(cairo_t* cr, const Image& image, const Rect& rect,
                                                    ContentsGravity gravity);
void drawTintedImage(cairo_t* cr, const Image& image, const Rect& rect, ContentsGravity gravity, const Color& tint);

} // namespace platform::ui::detail
