/*
 * Keeps a button's images, titles and title colours in a map keyed by the whole state bit
 * combination, and works out from it what to show. The setters fill one entry and ask for a
 * redraw. Measuring and drawing both go through the current… getters, which share one fallback
 * search over the state that Control reports, so a press changes the picture without anything
 * being copied between entries.
 */
#include "platform/ui/Button.h"

#include "platform/ui/GraphicsContext.h"

#include <algorithm>

namespace platform::ui {

namespace {
// What counts as set differs by field: a null image is absent and falls back, while an empty title
// is a value and hides the normal state's title.
bool present(const ImagePtr& image) { return image != nullptr; }
template <typename T>
bool present(const std::optional<T>& value) { return value.has_value(); }
} // namespace

Button::Button(const Rect& frame) : Control(frame) { setOpaque(false); }

void Button::setImage(ImagePtr image, unsigned state) { states_[state].image = std::move(image), setNeedsDisplay(); }
void Button::setBackgroundImage(ImagePtr image, unsigned state) {
    states_[state].background = std::move(image), setNeedsDisplay();
}
void Button::setTitle(std::string title, unsigned state) { states_[state].title = std::move(title), setNeedsDisplay(); }
void Button::setTitleColor(Color color, unsigned state) { states_[state].titleColor = color, setNeedsDisplay(); }

template <typename Field>
auto Button::lookup(Field field) const {
    // The exact state, then the state without its highlight, then normal.
    const unsigned current = state();
    // Highlighted and selected (1 | 4 = 5) tries 5, 4, 1, 4 and 0, so a selected picture wins over
    // a highlighted one. Repeated candidates only cost a second search.
    for (unsigned candidate : {current, current & ~unsigned(kStateHighlighted),
                               (current & kStateHighlighted) ? unsigned(kStateHighlighted) : current,
                               (current & kStateSelected) ? unsigned(kStateSelected) : current, unsigned(kStateNormal)}) {
        auto found = states_.find(candidate);
        if (found != states_.end() && present(found->second.*field)) return found->second.*field;
    }
    return decltype(StateContent{}.*field){};
}

ImagePtr Button::imageForState(unsigned state) const {
    auto found = states_.find(state);
    return found == states_.end() ? nullptr : found->second.image;
}
ImagePtr Button::backgroundImageForState(unsigned state) const {
    auto found = states_.find(state);
    return found == states_.end() ? nullptr : found->second.background;
}
// An unset title and one set to empty both come back as an empty string.
std::string Button::titleForState(unsigned state) const {
    auto found = states_.find(state);
    return found == states_.end() ? std::string() : found->second.title.value_or("");
}

ImagePtr Button::currentImage() const { return lookup(&StateContent::image); }
ImagePtr Button::currentBackgroundImage() const { return lookup(&StateContent::background); }
std::string Button::currentTitle() const { return lookup(&StateContent::title).value_or(""); }
Color Button::currentTitleColor() const {
    return lookup(&StateContent::titleColor).value_or(Color::whiteColor());
}

// Ignores the offered size. A 20 × 20 image with a 40 × 18 title gives 72 × 30, the 12 points
// being added only when there is a title; a 100 × 44 background raises that to 100 × 44.
Size Button::sizeThatFits(Size) const {
    Size size;
    if (auto image = currentImage()) size = image->size();
    const std::string title = currentTitle();
    if (!title.empty()) {
        const Size text = measureText(title, font_, 0, 1);
        size.width += text.width + 12;
        size.height = std::max(size.height, text.height + 12);
    }
    if (auto background = currentBackgroundImage()) {
        size.width = std::max(size.width, background->size().width);
        size.height = std::max(size.height, background->size().height);
    }
    return size;
}

void Button::draw(GraphicsContext& context, const Rect& bounds) {
    if (auto background = currentBackgroundImage()) context.drawImage(*background, bounds);
    const ImagePtr image = currentImage();
    const std::string title = currentTitle();
    const Size imageSize = image ? image->size() : Size{};
    const Size textSize = title.empty() ? Size{} : measureText(title, font_, bounds.width() - imageSize.width, 1);
    // Centres image and title as one group: in bounds 100 wide from 0, a 20 wide image and 40 wide
    // title start at 20, and the title's rectangle runs from 40 to 100. Left alignment keeps the
    // title against the image despite the spare room.
    double x = bounds.midX() - (imageSize.width + textSize.width) / 2;
    if (image) {
        context.drawImage(*image, {x, bounds.midY() - imageSize.height / 2, imageSize.width, imageSize.height});
        x += imageSize.width;
    }
    // The title may use the room up to the button's edge: drawn at a larger
    // scale, text comes out a little wider than it measures, and a rectangle
    // of the measured width would cut it short.
    if (!title.empty())
        context.drawText(title, {x, bounds.minY(), bounds.maxX() - x, bounds.height()}, font_, currentTitleColor(),
                         TextAlignment::Left, 1, LineBreakMode::TruncateTail);
}

} // namespace platform::ui
