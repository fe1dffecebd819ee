#pragma once
// A button: per state an image, a background image, a title and a title
// colour. A state without its own value uses the normal state's. The
// background image fills the bounds, the image and the title sit centred
// side by side.

#include "platform/ui/Control.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"

#include <map>
#include <optional>

namespace platform::ui {

class Button : public Control {
public:
    explicit Button(const Rect& frame = {});
    std::string className() const override { return "Button"; }

    void setImage(ImagePtr image, unsigned state = kStateNormal);
    void setBackgroundImage(ImagePtr image, unsigned state = kStateNormal);
    void setTitle(std::string title, unsigned state = kStateNormal);
    void setTitleColor(Color color, unsigned state = kStateNormal);
    // What is set for exactly that state (no fallback).
    ImagePtr imageForState(unsigned state) const;
    ImagePtr backgroundImageForState(unsigned state) const;
    std::string titleForState(unsigned state) const;

    // What the current state shows.
    ImagePtr currentImage() const;
    ImagePtr currentBackgroundImage() const;
    std::string currentTitle() const;
    Color currentTitleColor() const;

    const Font& font() const { return font_; }
    void setFont(Font font) { font_ = std::move(font), setNeedsDisplay(); }

    Size sizeThatFits(Size size) const override;
    void draw(GraphicsContext& context, const Rect& bounds) override;

private:
    struct StateContent {
        ImagePtr image;
        ImagePtr background;
        std::optional<std::string> title;
        std::optional<Color> titleColor;
    };
    template <typename Field>
    auto lookup(Field field) const;
    void stateChanged() override { setNeedsDisplay(); }

    std::map<unsigned, StateContent> states_;
    Font font_ = Font::system(15);
};

} // namespace platform::ui
