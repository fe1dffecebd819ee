/*
 * Builds ready-made rectangle, rounded rectangle and arc paths from the basic path elements.
 */
#include "platform/ui/Path.h"

#include <algorithm>
#include <numbers>

namespace platform::ui {

Path Path::rect(const Rect& r) {
    Path path;
    path.moveTo(r.origin);
    path.lineTo({r.maxX(), r.minY()});
    path.lineTo({r.maxX(), r.maxY()});
    path.lineTo({r.minX(), r.maxY()});
    path.close();
    return path;
}

Path Path::roundedRect(const Rect& r, double radius) {
    // Limits the radius to half the shorter side, so a 100 by 40 rectangle asked for 50 gets 20.
    radius = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
    if (radius <= 0) return rect(r);
    constexpr double pi = std::numbers::pi;
    Path path;
    path.moveTo({r.minX() + radius, r.minY()});
    // The four quarter turns run clockwise from the top right corner, with angles rising from
    // -pi/2 to 3pi/2; no line elements are added for the edges between them.
    path.addArc({r.maxX() - radius, r.minY() + radius}, radius, -pi / 2, 0, true);
    path.addArc({r.maxX() - radius, r.maxY() - radius}, radius, 0, pi / 2, true);
    path.addArc({r.minX() + radius, r.maxY() - radius}, radius, pi / 2, pi, true);
    path.addArc({r.minX() + radius, r.minY() + radius}, radius, pi, 3 * pi / 2, true);
    path.close();
    return path;
}

Path Path::arc(Point center, double radius, double startAngle, double endAngle, bool clockwise) {
    Path path;
    path.addArc(center, radius, startAngle, endAngle, clockwise);
    return path;
}

} // namespace platform::ui
