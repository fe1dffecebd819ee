/*
 * Lets a layer property be read or set by its text key path, with the value carried as an
 * AnimationValue. One constant table pairs each path with a reader and a writer, and lookups hand
 * out its entries. An entry either works on a member directly or takes the transform apart,
 * changes a part and rebuilds it. Writers return false, changing nothing, when the value's type
 * does not suit the property.
 */
#include "platform/ui/detail/KeyPaths.h"

namespace platform::ui::detail {

namespace {

// Stores the value only if it holds exactly a T, with one exception: a double also accepts a bool,
// true becoming 1 and false 0. The reverse is refused, so a double cannot set a bool.
template <typename T>
bool assign(T& field, const AnimationValue& value) {
    if (const T* v = std::get_if<T>(&value)) {
        field = *v;
        return true;
    }
    if constexpr (std::is_same_v<T, double>)
        if (const bool* flag = std::get_if<bool>(&value)) return field = *flag, true;
    return false;
}

// A member of LayerProperties as a key path.
#define WT_MEMBER(keyPath, member)                                                                   \
    KeyPathAccess {                                                                                  \
        keyPath, [](const LayerProperties& p) -> AnimationValue { return p.member; },                \
            [](LayerProperties& p, const AnimationValue& v) { return assign(p.member, v); }         \
    }

// A number derived from a transform: the transform is rebuilt from its
// scale, rotation and translation with one part replaced.
struct TransformParts {
    // Only these five numbers survive a write through make().
    double sx, sy, angle, tx, ty;
    explicit TransformParts(const AffineTransform& t)
        : sx(t.scaleX()), sy(t.scaleY()), angle(t.rotationAngle()), tx(t.tx), ty(t.ty) {}
    AffineTransform make() const { return AffineTransform::compose(sx, sy, angle, tx, ty); }
};

// The arguments read and write are expressions over parts and number. The value is converted
// before the transform is touched. Setting the x scale to 4 on a transform scaled 2 by 3 gives 4
// by 3, with angle and translation kept.
#define WT_TRANSFORM_PART(keyPath, read, write)                                                      \
    KeyPathAccess {                                                                                  \
        keyPath, [](const LayerProperties& p) -> AnimationValue { TransformParts parts(p.transform); return read; }, \
            [](LayerProperties& p, const AnimationValue& v) {                                        \
                double number = 0;                                                                   \
                if (!assign(number, v)) return false;                                                \
                TransformParts parts(p.transform);                                                   \
                write;                                                                               \
                p.transform = parts.make();                                                          \
                return true;                                                                         \
            }                                                                                        \
    }

// The uniform scale reads only sx but writes both factors: scaled 2 by 3 it reads 2, and writing
// that back gives 2 by 2. The parentheses around its write keep the comma from splitting the
// macro's arguments.
const std::vector<KeyPathAccess> kKeyPaths = {
    WT_MEMBER("bounds", bounds),
    WT_MEMBER("position", position),
    WT_MEMBER("anchorPoint", anchorPoint),
    WT_MEMBER("transform", transform),
    WT_MEMBER("opacity", opacity),
    WT_MEMBER("hidden", hidden),
    WT_MEMBER("backgroundColor", backgroundColor),
    WT_MEMBER("cornerRadius", cornerRadius),
    WT_MEMBER("borderWidth", borderWidth),
    WT_MEMBER("borderColor", borderColor),
    WT_MEMBER("shadowColor", shadowColor),
    WT_MEMBER("shadowOpacity", shadowOpacity),
    WT_MEMBER("shadowOffset", shadowOffset),
    WT_MEMBER("shadowRadius", shadowRadius),
    WT_MEMBER("contents", contents),
    WT_MEMBER("strokeStart", strokeStart),
    WT_MEMBER("strokeEnd", strokeEnd),
    WT_MEMBER("lineWidth", lineWidth),
    WT_MEMBER("strokeColor", strokeColor),
    WT_MEMBER("fillColor", fillColor),
    WT_MEMBER("position.x", position.x),
    WT_MEMBER("position.y", position.y),
    WT_MEMBER("bounds.size", bounds.size),
    WT_TRANSFORM_PART("transform.scale", parts.sx, (parts.sx = number, parts.sy = number)),
    WT_TRANSFORM_PART("transform.scale.x", parts.sx, parts.sx = number),
    WT_TRANSFORM_PART("transform.scale.y", parts.sy, parts.sy = number),
    WT_TRANSFORM_PART("transform.rotation", parts.angle, parts.angle = number),
    WT_TRANSFORM_PART("transform.rotation.z", parts.angle, parts.angle = number),
    WT_TRANSFORM_PART("transform.translation.x", parts.tx, parts.tx = number),
    WT_TRANSFORM_PART("transform.translation.y", parts.ty, parts.ty = number),
    KeyPathAccess{"transform.translation",
                  [](const LayerProperties& p) -> AnimationValue { return Size{p.transform.tx, p.transform.ty}; },
                  [](LayerProperties& p, const AnimationValue& v) {
                      // Reading gives a Size, but a Point is accepted too: x 5, y 7 becomes width
                      // 5, height 7.
                      Size offset;
                      if (const Point* point = std::get_if<Point>(&v)) offset = {point->x, point->y};
                      else if (!assign(offset, v)) return false;
                      // Set in place without a rebuild, so the rest of the transform is untouched.
                      p.transform.tx = offset.width;
                      p.transform.ty = offset.height;
                      return true;
                  }},
};

#undef WT_MEMBER
#undef WT_TRANSFORM_PART

} // namespace

// Names must match whole, as dots are not parsed: position.x is found because it is listed,
// position.z gives null. The result points into the table, so callers must not free it.
const KeyPathAccess* keyPathAccess(std::string_view name) {
    for (const auto& access : kKeyPaths)
        if (access.name == name) return &access;
    return nullptr;
}

const std::vector<KeyPathAccess>& allKeyPaths() { return kKeyPaths; }

} // namespace platform::ui::detail
