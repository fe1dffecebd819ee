/*
 * Holds a text with its style, measures it in sizeThatFits and paints it in draw; both use the
 * same font, line count and break mode, and each setter asks for a redraw.
 */
#include "platform/ui/Label.h"

#include "platform/ui/GraphicsContext.h"

namespace platform::ui {

Label::Label(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

void Label::setText(std::string text) { text_ = std::move(text), setNeedsDisplay(); }
void Label::setFont(Font font) { font_ = std::move(font), setNeedsDisplay(); }
void Label::setTextColor(Color color) { textColor_ = color, setNeedsDisplay(); }
void Label::setTextAlignment(TextAlignment alignment) { alignment_ = alignment, setNeedsDisplay(); }
// Negative counts become 0, as many lines as needed.
void Label::setNumberOfLines(int lines) { numberOfLines_ = lines < 0 ? 0 : lines, setNeedsDisplay(); }
void Label::setLineBreakMode(LineBreakMode mode) { lineBreakMode_ = mode, setNeedsDisplay(); }

Size Label::sizeThatFits(Size size) const {
    // A single-line label measures with width 0, so the width offered does not affect its size.
    const double width = numberOfLines_ == 1 ? 0 : size.width;
    return measureText(text_, font_, width, numberOfLines_, lineBreakMode_);
}

void Label::draw(GraphicsContext& context, const Rect& bounds) {
    context.drawText(text_, bounds, font_, textColor_, alignment_, numberOfLines_, lineBreakMode_);
}

} // namespace platform::ui
