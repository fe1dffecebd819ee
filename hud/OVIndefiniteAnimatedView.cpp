/*
 * Draws an endless spinner from a stroked arc layer and an image mask, both moved by repeating
 * layer animations. Joining a superview, or getting a new frame while in one, leads to
 * layoutAnimatedLayer, which has the layer built if needed and then places it. Thickness and
 * colour are stored and passed on to a live layer, while a new radius discards it, because path,
 * frame and mask are sized from the radius.
 */
#include "hud/OVIndefiniteAnimatedView.h"

#include "hud/OVProgressHUDImages.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Device.h"

#include <numbers>

using namespace platform::ui;

OVIndefiniteAnimatedView::OVIndefiniteAnimatedView(const Rect& frame) : View(frame) {}

void OVIndefiniteAnimatedView::setStrokeThickness(double thickness) {
    strokeThickness_ = thickness;
    if (layer_) layer_->setLineWidth(thickness);
}

void OVIndefiniteAnimatedView::setStrokeColor(Color color) {
    strokeColor_ = color;
    if (layer_) layer_->setStrokeColor(color);
}

void OVIndefiniteAnimatedView::setRadius(double radius) {
    if (radius == radius_ && layer_) return; // the same arc: keep it turning
    radius_ = radius;
    dropLayer();
    // Outside a superview nothing is built yet; willMoveToSuperview does it later with the new
    // radius.
    if (superview()) layoutAnimatedLayer();
}

void OVIndefiniteAnimatedView::setFrame(const Rect& frame) {
    View::setFrame(frame);
    if (superview()) layoutAnimatedLayer();
}

Size OVIndefiniteAnimatedView::sizeThatFits(Size) const { return {halfSize() * 2, halfSize() * 2}; }

void OVIndefiniteAnimatedView::willMoveToSuperview(View* newSuperview) {
    if (newSuperview) {
        layoutAnimatedLayer();
    } else {
        dropLayer();
    }
}

void OVIndefiniteAnimatedView::dropLayer() {
    if (layer_) layer_->removeFromSuperlayer();
    layer_.reset();
}

void OVIndefiniteAnimatedView::layoutAnimatedLayer() {
    const auto& arc = indefiniteAnimatedLayer();
    if (arc->superlayer() != &layer()) layer().addSublayer(arc);
    const Rect own = bounds();
    // Sets the arc flush with the right and bottom edges; in a view sized to fit that is the
    // centre, e.g. 48 - 24 = 24.
    arc->setPosition({own.width() - arc->bounds().width() * 0.5, own.height() - arc->bounds().height() * 0.5});
}

const std::shared_ptr<ShapeLayer>& OVIndefiniteAnimatedView::indefiniteAnimatedLayer() {
    if (layer_) return layer_;
    const double c = halfSize();
    constexpr double pi = std::numbers::pi;

    auto arc = ShapeLayer::make();
    arc->setContentsScale(Screen::scale());
    arc->setFrame({0, 0, 2 * c, 2 * c});
    arc->setFillColor(Color::clear());
    arc->setStrokeColor(strokeColor_);
    arc->setLineWidth(strokeThickness_);
    arc->setLineCap(LineCap::Round);
    arc->setLineJoin(LineJoin::Bevel);
    // The angles span 4 pi, two turns from the top, so half of the stroke range is one full turn.
    arc->setPath(Path::arc({c, c}, radius_, 3 * pi / 2, 11 * pi / 2, true));

    auto mask = Layer::make();
    mask->setContents(OVProgressHUDImages::named("angle-mask"));
    mask->setFrame(arc->bounds());
    arc->setMask(mask);

    auto rotation = BasicAnimation::make(LayerProperty::TransformRotation, 0.0, 2 * pi, 1.0);
    rotation->timingFunction = TimingFunction::linear();
    rotation->removedOnCompletion = false;
    rotation->repeatCount = Animation::kRepeatForever;
    rotation->fillMode = FillMode::Forwards;
    rotation->autoreverses = false;
    mask->addAnimation(rotation, kRotationKey);

    // The drawn stretch stays 0.47 of the path while both ends move by 0.5, one full turn, so a
    // repeat starts where the last one ended. The mask turns once in the same second, also
    // linearly, and keeps in step.
    auto group = AnimationGroup::make({BasicAnimation::make(LayerProperty::StrokeStart, 0.015, 0.515, 1.0),
                                       BasicAnimation::make(LayerProperty::StrokeEnd, 0.485, 0.985, 1.0)},
                                      1.0);
    group->repeatCount = Animation::kRepeatForever;
    group->removedOnCompletion = false;
    group->timingFunction = TimingFunction::linear();
    arc->addAnimation(group, kStrokeKey);

    layer_ = std::move(arc);
    return layer_;
}
