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
    // Whether the paced progress never goes back as the linear one grows
    // (both control points within the unit square).
    bool isMonotonic() const;
    // The least linear progress at which a monotonic curve reaches `paced`,
    // rounded up (to within a billionth).
    double inverse(double paced) const;

private:
    double x1_, y1_, x2_, y2_;
};

} // namespace platform::ui
