/*
 * Draws a ring in a shape layer: the constructor sets its look and starts the endless animation,
 * and each layout pass fits the path to the bounds.
 */
#include "StrokeView.h"

#include "platform/ui/Transaction.h"

#include <numbers>

using namespace platform::ui;

StrokeView::StrokeView() {
    Transaction::withoutActions([&] {
        ring_->setFillColor(Color::clear());
        ring_->setStrokeColor(Color::rgba(1, 0.6, 0.2));
        ring_->setLineWidth(6);
        ring_->setLineCap(LineCap::Round);
        layer().addSublayer(ring_);
    });
    auto draw = BasicAnimation::make(LayerProperty::StrokeEnd, 0.0, 1.0, 1.2);
    draw->timingFunction = TimingFunction::named(TimingFunction::Curve::EaseInEaseOut);
    draw->autoreverses = true;
    draw->repeatCount = Animation::kRepeatForever;
    ring_->addAnimation(draw, "draw");
}

void StrokeView::layoutSubviews() {
    const Rect area = bounds();
    Transaction::withoutActions([&] {
        ring_->setFrame(area);
        // The stroke is 6 wide, so 3 lies outside the radius and 1 is spare: a 100 by 60 area
        // gives 26.
        const double radius = std::min(area.width(), area.height()) / 2 - 4;
        ring_->setPath(Path::arc(area.center(), radius, -std::numbers::pi / 2, 3 * std::numbers::pi / 2, true));
    });
}
