#pragma once
// An animation's pacing: a cubic Bézier from (0,0) to (1,1) through two control points.

namespace platform::ui {

class TimingFunction {
public:
    enum class Curve { Linear, EaseIn, EaseOut, EaseInEaseOut, Default };

    static TimingFunction named(Curve curve);
    static TimingFunction linear() { return named(Curve::Linear); }
    TimingFunction(double x1, double y1, double x2, double y2) : x1_(x1), y1_(y1), x2_(x2), y2_(y2) {}

    // The paced progress for a linear progress in 0…1.
    double solve(double progress) const;

private:
    double x1_, y1_, x2_, y2_;
};

} // namespace platform::ui
