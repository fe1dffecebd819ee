#pragma once
// The overlay's indeterminate spinner: an arc whose start and end sweep round
// while a rotating mask, opaque at its head and fading behind, cuts what is
// seen, so a bright segment seems to chase round a circle. The arc layer
// exists only while the view is in a superview (joining builds it, so the
// animations start from their beginning; leaving drops it).

#include "platform/ui/ShapeLayer.h"
#include "platform/ui/View.h"

class OVIndefiniteAnimatedView : public platform::ui::View {
public:
    static constexpr const char* kRotationKey = "rotate";
    static constexpr const char* kStrokeKey = "progress";

    explicit OVIndefiniteAnimatedView(const platform::ui::Rect& frame = {});
    std::string className() const override { return "OVIndefiniteAnimatedView"; }

    double strokeThickness() const { return strokeThickness_; }
    void setStrokeThickness(double thickness);
    double radius() const { return radius_; }
    // Rebuilds the arc (when in a superview).
    void setRadius(double radius);
    platform::ui::Color strokeColor() const { return strokeColor_; }
    void setStrokeColor(platform::ui::Color color);

    // The arc layer, made on the first call; null is never returned.
    const std::shared_ptr<platform::ui::ShapeLayer>& indefiniteAnimatedLayer();
    // The arc layer as it is (null when none was made or it was dropped).
    const std::shared_ptr<platform::ui::ShapeLayer>& currentAnimatedLayer() const { return layer_; }

    void setFrame(const platform::ui::Rect& frame) override;
    // (radius + thickness / 2 + 5) × 2 square.
    platform::ui::Size sizeThatFits(platform::ui::Size size) const override;
    void willMoveToSuperview(platform::ui::View* newSuperview) override;

private:
    void layoutAnimatedLayer();
    void dropLayer();
    double halfSize() const { return radius_ + strokeThickness_ * 0.5 + 5; }

    double strokeThickness_ = 1;
    double radius_ = 18;
    platform::ui::Color strokeColor_ = platform::ui::Color::black();
    std::shared_ptr<platform::ui::ShapeLayer> layer_;
};
