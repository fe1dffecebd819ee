/*
 * Plain value types for layout and drawing arithmetic; their operations return new values and
 * leave the operands alone. Rect derives its edges and centre from origin and size, and does not
 * normalise a negative size. AffineTransform builds its variants by concatenation, and its
 * decomposition reads back what compose puts in.
 */
#pragma once
// Points, sizes, rectangles, edge insets and 2-D affine transforms in points.
// A transform maps (x, y) to (a·x + c·y + tx, b·x + d·y + ty); concatenating
// A then B applies A first.

#include <cmath>

namespace platform::ui {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
    Point operator+(Point o) const { return {x + o.x, y + o.y}; }
    Point operator-(Point o) const { return {x - o.x, y - o.y}; }
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;
    Rect() = default;
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    Rect(Point o, Size s) : origin(o), size(s) {}
    bool operator==(const Rect&) const = default;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    Point center() const { return {midX(), midY()}; }
    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    // Half-open: the right and bottom edges are outside.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    // Strict comparisons, so rectangles that only share an edge do not intersect: x from 0 to 10
    // and x from 10 to 20 fail on 10 < 10.
    bool intersects(const Rect& o) const {
        return minX() < o.maxX() && o.minX() < maxX() && minY() < o.maxY() && o.minY() < maxY();
    }
    // An inset larger than half the size gives a negative size, which isEmpty reports: width 10
    // inset by 6 becomes -2. Negative insets grow the rectangle.
    Rect insetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy}; }
    Rect offsetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }
};

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform scale(double s) { return scale(s, s); }
    static AffineTransform rotation(double radians) {
        const double cs = std::cos(radians), sn = std::sin(radians);
        return {cs, sn, -sn, cs, 0, 0};
    }
    // The transform made of a scale, then a rotation, then a translation.
    static AffineTransform compose(double sx, double sy, double radians, double x, double y) {
        const double cs = std::cos(radians), sn = std::sin(radians);
        // The scale acts first, so sx multiplies the whole first column (a, b) and sy the second
        // (c, d).
        return {sx * cs, sx * sn, -sy * sn, sy * cs, x, y};
    }

    bool operator==(const AffineTransform&) const = default;
    // Exact comparison: a rotation by a full turn is not the identity, because its computed sine
    // is not quite zero.
    bool isIdentity() const { return *this == AffineTransform{}; }
    // This transform followed by `then`.
    AffineTransform concat(const AffineTransform& then) const {
        return {a * then.a + b * then.c, a * then.b + b * then.d, c * then.a + d * then.c,
                c * then.b + d * then.d, tx * then.a + ty * then.c + then.tx, tx * then.b + ty * then.d + then.ty};
    }
    // The new step runs before this transform, so the offset is itself transformed:
    // scale(2).translated(5, 0) sends the origin to (10, 0).
    AffineTransform translated(double x, double y) const { return translation(x, y).concat(*this); }
    AffineTransform scaled(double sx, double sy) const { return scale(sx, sy).concat(*this); }
    // The identity when the transform cannot be inverted.
    AffineTransform inverted() const {
        const double det = a * d - b * c;
        if (det == 0) return {};
        // For scale 2 with offset 10 the determinant is 4, which gives scale 0.5 and offset -5, so
        // 10 maps back to 0.
        return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
    }
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }

    // Decomposition for transforms made of scale, rotation and translation.
    double scaleX() const { return std::hypot(a, b); }
    // The determinant carries the sign, so mirroring shows up here and never in scaleX, which is a
    // length. compose(-2, 3, 0, 0, 0) reads back as scaleX 2, scaleY -3 and a half turn.
    double scaleY() const { const double sx = scaleX(); return sx == 0 ? std::hypot(c, d) : (a * d - b * c) / sx; }
    double rotationAngle() const { return std::atan2(b, a); }
};

} // namespace platform::ui
