#pragma once
// A ring whose stroke is drawn and undrawn for ever (a shape layer's strokeEnd).

#include "platform/ui/ShapeLayer.h"
#include "platform/ui/View.h"

class StrokeView : public platform::ui::View {
public:
    StrokeView();
    std::string className() const override { return "StrokeView"; }
    void layoutSubviews() override;

private:
    std::shared_ptr<platform::ui::ShapeLayer> ring_ = platform::ui::ShapeLayer::make();
};
