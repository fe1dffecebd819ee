#pragma once
// A path of lines, cubic curves and circular arcs, in points. Angles are in
// radians from the positive x axis; with y pointing down, clockwise arcs go
// towards larger angles.

#include "platform/ui/Geometry.h"

#include <initializer_list>
#include <vector>

namespace platform::ui {

class Path {
public:
    struct Element {
        enum class Kind { Move, Line, Curve, Arc, Close } kind = Kind::Move;
        Point points[3] = {};            // Move/Line: [0]; Curve: control 1, control 2, end
        double radius = 0, start = 0, end = 0; // Arc around points[0]
        bool clockwise = true;
    };

    static Path rect(const Rect& rect);
    static Path roundedRect(const Rect& rect, double radius);
    static Path arc(Point center, double radius, double startAngle, double endAngle, bool clockwise);

    void moveTo(Point p) { add(Element::Kind::Move, {p}); }
    void lineTo(Point p) { add(Element::Kind::Line, {p}); }
    void curveTo(Point control1, Point control2, Point end) { add(Element::Kind::Curve, {control1, control2, end}); }
    void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise) {
        Element& e = add(Element::Kind::Arc, {center});
        e.radius = radius, e.start = startAngle, e.end = endAngle, e.clockwise = clockwise;
    }
    void close() { add(Element::Kind::Close, {}); }
    void append(const Path& other) { elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end()); }

    const std::vector<Element>& elements() const { return elements_; }
    bool isEmpty() const { return elements_.empty(); }

private:
    Element& add(Element::Kind kind, std::initializer_list<Point> points) {
        Element& e = elements_.emplace_back();
        e.kind = kind;
        size_t i = 0;
        for (Point p : points) e.points[i++] = p;
        return e;
    }
    std::vector<Element> elements_;
};

} // namespace platform::ui
