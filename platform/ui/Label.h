#pragma once
// Text in one font and colour, wrapped into numberOfLines lines (0: as many
// as needed) and vertically centred. Labels take no touches.

#include "platform/ui/Font.h"
#include "platform/ui/View.h"

namespace platform::ui {

class Label : public View {
public:
    explicit Label(const Rect& frame = {});
    std::string className() const override { return "Label"; }

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const Font& font() const { return font_; }
    void setFont(Font font);
    Color textColor() const { return textColor_; }
    void setTextColor(Color color);
    void setTextAlignment(TextAlignment alignment);
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int lines);
    void setLineBreakMode(LineBreakMode mode);

    Size sizeThatFits(Size size) const override;
    void draw(GraphicsContext& context, const Rect& bounds) override;

private:
    std::string text_;
    Font font_ = Font::system(17);
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Left;
    int numberOfLines_ = 1;
    LineBreakMode lineBreakMode_ = LineBreakMode::TruncateTail;
};

} // namespace platform::ui
