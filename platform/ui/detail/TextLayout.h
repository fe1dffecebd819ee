#pragma once
// Pango layouts for text drawing and measurement.

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"

#include <cairo.h>
#include <string>

namespace platform::ui::detail {

void drawText(cairo_t* cr, const std::string& text, const Rect& rect, const Font& font, const Color& color,
              TextAlignment alignment, int maxLines, LineBreakMode mode);

} // namespace platform::ui::detail
