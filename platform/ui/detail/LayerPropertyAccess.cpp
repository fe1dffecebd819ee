/*
 * Ties each layer property to its key path text and to a pair of functions that read and write it
 * as an AnimationValue. Two constant tables hold this, both indexed by the enumerator's number,
 * and compile-time checks refuse a build in which they are out of step. Writes go through assign,
 * which turns down a value of the wrong kind before anything changes. Plain members are reached by
 * member pointers, while parts of the transform are taken out, replaced and composed again.
 */
#include "platform/ui/detail/LayerPropertyAccess.h"

#include <iterator>
#include <type_traits>

namespace platform::ui {

namespace {

// The order is that of the property list, because keyPathOf uses the enumerator's number as the
// index.
constexpr std::string_view kKeyPaths[] = {
#define WT_LAYER_PROPERTY_KEY_PATH(enumerator, keyPath) keyPath,
    WT_LAYER_PROPERTIES(WT_LAYER_PROPERTY_KEY_PATH)
#undef WT_LAYER_PROPERTY_KEY_PATH
};
static_assert(std::size(kKeyPaths) == kLayerPropertyCount);

// Compares each pair once. The lookup by key path returns the first match, so with a repeated text
// the later property could not be found by name.
constexpr bool keyPathsDistinct() {
    for (size_t i = 0; i < std::size(kKeyPaths); ++i)
        for (size_t j = i + 1; j < std::size(kKeyPaths); ++j)
            if (kKeyPaths[i] == kKeyPaths[j]) return false;
    return true;
}
static_assert(keyPathsDistinct(), "a key path names one property");

} // namespace

// The number is not range checked, so the property must be a real enumerator.
std::string_view keyPathOf(LayerProperty property) { return kKeyPaths[static_cast<size_t>(property)]; }

// The inverse of keyPathOf: an exact, case-sensitive match, with nullopt for a text no property
// has.
std::optional<LayerProperty> layerPropertyForKeyPath(std::string_view keyPath) {
    for (size_t i = 0; i < std::size(kKeyPaths); ++i)
        if (kKeyPaths[i] == keyPath) return static_cast<LayerProperty>(i);
    return std::nullopt;
}

namespace detail {

namespace {

template <typename T>
bool assign(T& field, const AnimationValue& value) {
    if (const T* v = std::get_if<T>(&value)) {
        field = *v;
        return true;
    }
    // A number field takes a bool as well, true as 1 and false as 0. There is no opposite case: a
    // bool field refuses a number.
    if constexpr (std::is_same_v<T, double>)
        if (const bool* flag = std::get_if<bool>(&value)) return field = *flag, true;
    return false;
}

// A member of LayerProperties, or a member of one of its members (position.x).
template <auto... Path>
struct Member {
    // The fold applies the member pointers from left to right, so &P::position, &Point::x reads
    // p.position.x.
    static AnimationValue get(const LayerProperties& p) { return (p .* ... .* Path); }
    static bool set(LayerProperties& p, const AnimationValue& v) { return assign((p .* ... .* Path), v); }
};

// The transform as its scale, rotation and translation, rebuilt with parts replaced.
struct TransformParts {
    double sx, sy, angle, tx, ty;
    // Five numbers cannot describe a shear, so a transform that has one does not keep it through
    // make.
    explicit TransformParts(const AffineTransform& t)
        : sx(t.scaleX()), sy(t.scaleY()), angle(t.rotationAngle()), tx(t.tx), ty(t.ty) {}
    AffineTransform make() const { return AffineTransform::compose(sx, sy, angle, tx, ty); }
};

// A number of the transform: reads the first part and writes every part named.
template <double TransformParts::*Read, double TransformParts::*... AlsoWritten>
struct TransformPart {
    static AnimationValue get(const LayerProperties& p) { return TransformParts(p.transform).*Read; }
    static bool set(LayerProperties& p, const AnimationValue& v) {
        // The value lands in a local first, so a refused one leaves the transform untouched.
        double number = 0;
        if (!assign(number, v)) return false;
        TransformParts parts(p.transform);
        // For TransformScale, a value of 2 sets sx here and sy in the fold below; get then reports
        // sx alone. With no further parts named the fold does nothing.
        parts.*Read = number;
        ((parts.*AlsoWritten = number), ...);
        p.transform = parts.make();
        return true;
    }
};

// The transform's translation as a size (a point is taken too).
struct TransformTranslation {
    static AnimationValue get(const LayerProperties& p) { return Size{p.transform.tx, p.transform.ty}; }
    static bool set(LayerProperties& p, const AnimationValue& v) {
        Size offset;
        // The point (3, 4) becomes width 3 and height 4.
        if (const Point* point = std::get_if<Point>(&v)) offset = {point->x, point->y};
        else if (!assign(offset, v)) return false;
        // Written straight into the transform, without taking it apart, so its scale and rotation
        // stay exactly as they were.
        p.transform.tx = offset.width;
        p.transform.ty = offset.height;
        return true;
    }
};

enum class Change { Animated, Immediate };

template <typename Accessor>
constexpr LayerPropertyAccess row(LayerProperty property, Change change = Change::Animated) {
    return {property, change == Change::Animated, &Accessor::get, &Accessor::set};
}

using P = LayerProperties;
using T = TransformParts;
using L = LayerProperty;

// A new row belongs at its enumerator's position, since accessOf indexes without searching.
constexpr LayerPropertyAccess kAccess[] = {
    row<Member<&P::bounds>>(L::Bounds),
    row<Member<&P::position>>(L::Position),
    row<Member<&P::anchorPoint>>(L::AnchorPoint, Change::Immediate),
    row<Member<&P::transform>>(L::Transform),
    row<Member<&P::opacity>>(L::Opacity),
    row<Member<&P::hidden>>(L::Hidden, Change::Immediate),
    row<Member<&P::backgroundColor>>(L::BackgroundColor),
    row<Member<&P::cornerRadius>>(L::CornerRadius),
    row<Member<&P::borderWidth>>(L::BorderWidth),
    row<Member<&P::borderColor>>(L::BorderColor),
    row<Member<&P::shadowColor>>(L::ShadowColor),
    row<Member<&P::shadowOpacity>>(L::ShadowOpacity),
    row<Member<&P::shadowOffset>>(L::ShadowOffset),
    row<Member<&P::shadowRadius>>(L::ShadowRadius),
    row<Member<&P::contents>>(L::Contents, Change::Immediate),
    row<Member<&P::strokeStart>>(L::StrokeStart),
    row<Member<&P::strokeEnd>>(L::StrokeEnd),
    row<Member<&P::lineWidth>>(L::LineWidth),
    row<Member<&P::strokeColor>>(L::StrokeColor),
    row<Member<&P::fillColor>>(L::FillColor),
    row<Member<&P::position, &Point::x>>(L::PositionX),
    row<Member<&P::position, &Point::y>>(L::PositionY),
    row<Member<&P::bounds, &Rect::size>>(L::BoundsSize),
    row<TransformPart<&T::sx, &T::sy>>(L::TransformScale),
    row<TransformPart<&T::sx>>(L::TransformScaleX),
    row<TransformPart<&T::sy>>(L::TransformScaleY),
    row<TransformPart<&T::angle>>(L::TransformRotation),
    row<TransformPart<&T::angle>>(L::TransformRotationZ),
    row<TransformPart<&T::tx>>(L::TransformTranslationX),
    row<TransformPart<&T::ty>>(L::TransformTranslationY),
    row<TransformTranslation>(L::TransformTranslation),
};

constexpr bool rowsInEnumeratorOrder() {
    for (size_t i = 0; i < std::size(kAccess); ++i)
        if (static_cast<size_t>(kAccess[i].property) != i) return false;
    return true;
}
static_assert(std::size(kAccess) == kLayerPropertyCount, "one row per property");
// The size check alone would let two swapped rows through, and each property would then read and
// write the other's field.
static_assert(rowsInEnumeratorOrder(), "each row at its property's index");

} // namespace

const LayerPropertyAccess& accessOf(LayerProperty property) { return kAccess[static_cast<size_t>(property)]; }

} // namespace detail

} // namespace platform::ui
