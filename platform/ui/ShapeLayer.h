/*
 * Keeps a shape's look in two places: the numbers and colours are model properties set through
 * changeProperty, while the path, line cap and line join are fields of this class.
 */
#pragma once
// A layer that fills and strokes a path. strokeStart and strokeEnd (0…1,
// animatable) choose the part of the path's length that is stroked.

#include "platform/ui/Layer.h"
#include "platform/ui/Path.h"

namespace platform::ui {

class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> make() { return std::make_shared<ShapeLayer>(); }

    const Path& path() const { return path_; }
    void setPath(Path path) {
        // The field is not written through changeProperty, so willChange() is the notice this
        // setter gives; it comes while the old path is still in place.
        willChange();
        path_ = std::move(path);
    }
    double strokeStart() const { return model().strokeStart; }
    void setStrokeStart(double value) { changeProperty(LayerProperty::StrokeStart, value); }
    double strokeEnd() const { return model().strokeEnd; }
    void setStrokeEnd(double value) { changeProperty(LayerProperty::StrokeEnd, value); }
    double lineWidth() const { return model().lineWidth; }
    void setLineWidth(double width) { changeProperty(LayerProperty::LineWidth, width); }
    Color strokeColor() const { return model().strokeColor; }
    void setStrokeColor(Color color) { changeProperty(LayerProperty::StrokeColor, color); }
    Color fillColor() const { return model().fillColor; }
    void setFillColor(Color color) { changeProperty(LayerProperty::FillColor, color); }
    LineCap lineCap() const { return lineCap_; }
    // The comma operator runs left to right, so willChange() comes before the assignment, as in
    // setPath.
    void setLineCap(LineCap cap) { willChange(), lineCap_ = cap; }
    LineJoin lineJoin() const { return lineJoin_; }
    void setLineJoin(LineJoin join) { willChange(), lineJoin_ = join; }

private:
    Path path_;
    LineCap lineCap_ = LineCap::Butt;
    LineJoin lineJoin_ = LineJoin::Miter;
};

} // namespace platform::ui
