/*
 * Turns linear progress into paced progress by finding the curve parameter t whose x equals the
 * input, then evaluating y at that t. The inverse searches over solve() itself, so it relies on
 * the paced value never falling.
 */
#include "platform/ui/TimingFunction.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

TimingFunction TimingFunction::named(Curve curve) {
    switch (curve) {
    case Curve::Linear: return {0, 0, 1, 1};
    case Curve::EaseIn: return {0.42, 0, 1, 1};
    case Curve::EaseOut: return {0, 0, 0.58, 1};
    case Curve::EaseInEaseOut: return {0.42, 0, 0.58, 1};
    case Curve::Default: break;
    }
    return {0.25, 0.1, 0.25, 1};
}

namespace {
// The end points 0 and 1 are built in: the first term vanishes and the last is t cubed.
double bezier(double p1, double p2, double t) {
    const double u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}
double bezierSlope(double p1, double p2, double t) {
    const double u = 1 - t;
    return 3 * u * u * p1 + 6 * u * t * (p2 - p1) + 3 * t * t * (1 - p2);
}
} // namespace

double TimingFunction::solve(double progress) const {
    const double x = std::clamp(progress, 0.0, 1.0);
    // With both control points on the diagonal x and y are the same polynomial, so the curve is
    // the identity.
    if (x1_ == y1_ && x2_ == y2_) return x;
    // Newton steps, then bisection where the slope is too flat.
    double t = x;
    for (int i = 0; i < 8; ++i) {
        const double error = bezier(x1_, x2_, t) - x;
        if (std::fabs(error) < 1e-7) return bezier(y1_, y2_, t);
        const double slope = bezierSlope(x1_, x2_, t);
        // Dividing by a nearly zero slope would throw t far away.
        if (std::fabs(slope) < 1e-6) break;
        t -= error / slope;
    }
    double low = 0, high = 1;
    t = x;
    for (int i = 0; i < 60 && high - low > 1e-9; ++i) {
        (bezier(x1_, x2_, t) < x ? low : high) = t;
        t = (low + high) / 2;
    }
    return bezier(y1_, y2_, t);
}

bool TimingFunction::isMonotonic() const {
    const auto within = [](double value) { return value >= 0 && value <= 1; };
    return within(x1_) && within(y1_) && within(x2_) && within(y2_);
}

double TimingFunction::inverse(double paced) const {
    if (x1_ == y1_ && x2_ == y2_) return std::clamp(paced, 0.0, 1.0);
    double low = 0, high = 1;
    while (high - low > 1e-9) {
        const double middle = (low + high) / 2;
        (solve(middle) < paced ? low : high) = middle;
    }
    // `high` is the side where solve() has reached `paced`, or 1 if none was found; about 30
    // halvings narrow the gap to a billionth.
    return high;
}

} // namespace platform::ui
