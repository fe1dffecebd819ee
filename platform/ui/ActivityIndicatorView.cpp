/*
 * Spokes are stroked at fixed angles with rising opacity, and a rotation of the layer turns the
 * finished picture. No field records whether it spins: the animation's presence under the shared
 * key is the state that starting, stopping and the query go by.
 */
#include "platform/ui/ActivityIndicatorView.h"

#include "platform/ui/GraphicsContext.h"

#include <cmath>
#include <numbers>

namespace platform::ui {

namespace {
constexpr const char* kSpinKey = "spin";
}

ActivityIndicatorView::ActivityIndicatorView(Style style)
    : View(style == Style::WhiteLarge ? Rect(0, 0, 37, 37) : Rect(0, 0, 20, 20)),
      color_(style == Style::Gray ? Color::white(0.5) : Color::whiteColor()) {
    setUserInteractionEnabled(false);
    setOpaque(false);
    setHidden(true);
}

void ActivityIndicatorView::startAnimating() {
    // A second start would replace the running animation and jump the turn back to angle 0.
    if (isAnimating()) return;
    setHidden(false);
    auto spin = BasicAnimation::make(LayerProperty::TransformRotation, 0.0, 2 * std::numbers::pi, 1.0);
    spin->repeatCount = Animation::kRepeatForever;
    layer().addAnimation(spin, kSpinKey);
}

void ActivityIndicatorView::stopAnimating() {
    layer().removeAnimation(kSpinKey);
    setHidden(true);
}

bool ActivityIndicatorView::isAnimating() const { return layer().animationForKey(kSpinKey) != nullptr; }

void ActivityIndicatorView::draw(GraphicsContext& context, const Rect& bounds) {
    const Point center = bounds.center();
    // A 20 by 20 view gives outer 10, inner 4.5 and width 1.8; the 1.5 floor applies once outer
    // drops below about 8.3.
    const double outer = std::min(bounds.width(), bounds.height()) / 2, inner = outer * 0.45;
    const double width = std::max(1.5, outer * 0.18);
    for (int spoke = 0; spoke < 12; ++spoke) {
        const double angle = spoke * std::numbers::pi / 6;
        Path path;
        path.moveTo({center.x + inner * std::cos(angle), center.y + inner * std::sin(angle)});
        path.lineTo({center.x + outer * std::cos(angle), center.y + outer * std::sin(angle)});
        // Alpha climbs from a quarter at spoke 0 to the full colour at spoke 11, which makes the
        // turning visible.
        context.strokePath(path, color_.withAlpha(color_.alpha * (0.25 + 0.75 * spoke / 11.0)), width);
    }
}

} // namespace platform::ui
