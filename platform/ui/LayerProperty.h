#pragma once
// The animatable properties of a layer. Setters, implicit and block animations
// name a property by its enumerator, so a misspelt property does not compile
// and a change looks nothing up. The key-path names are text only where text
// comes in or goes out: animations described by key path ("opacity",
// "transform.rotation.z"), valueForKeyPath and the view tree dump.

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform::ui {

// One line per property: its enumerator and its key path. The members of
// LayerProperties come first, then the parts of them that animate alone.
#define WT_LAYER_PROPERTIES(X)                                                                                         \
    X(Bounds, "bounds")                                                                                                \
    X(Position, "position")                                                                                            \
    X(AnchorPoint, "anchorPoint")                                                                                      \
    X(Transform, "transform")                                                                                          \
    X(Opacity, "opacity")                                                                                              \
    X(Hidden, "hidden")                                                                                                \
    X(BackgroundColor, "backgroundColor")                                                                              \
    X(CornerRadius, "cornerRadius")                                                                                    \
    X(BorderWidth, "borderWidth")                                                                                      \
    X(BorderColor, "borderColor")                                                                                      \
    X(ShadowColor, "shadowColor")                                                                                      \
    X(ShadowOpacity, "shadowOpacity")                                                                                  \
    X(ShadowOffset, "shadowOffset")                                                                                    \
    X(ShadowRadius, "shadowRadius")                                                                                    \
    X(Contents, "contents")                                                                                            \
    X(StrokeStart, "strokeStart")                                                                                      \
    X(StrokeEnd, "strokeEnd")                                                                                          \
    X(LineWidth, "lineWidth")                                                                                          \
    X(StrokeColor, "strokeColor")                                                                                      \
    X(FillColor, "fillColor")                                                                                          \
    X(PositionX, "position.x")                                                                                         \
    X(PositionY, "position.y")                                                                                         \
    X(BoundsSize, "bounds.size")                                                                                       \
    X(TransformScale, "transform.scale")                                                                               \
    X(TransformScaleX, "transform.scale.x")                                                                            \
    X(TransformScaleY, "transform.scale.y")                                                                            \
    X(TransformRotation, "transform.rotation")                                                                         \
    X(TransformRotationZ, "transform.rotation.z")                                                                      \
    X(TransformTranslationX, "transform.translation.x")                                                                \
    X(TransformTranslationY, "transform.translation.y")                                                                \
    X(TransformTranslation, "transform.translation")

enum class LayerProperty : unsigned char {
#define WT_LAYER_PROPERTY_ENUMERATOR(enumerator, keyPath) enumerator,
    WT_LAYER_PROPERTIES(WT_LAYER_PROPERTY_ENUMERATOR)
#undef WT_LAYER_PROPERTY_ENUMERATOR
};

#define WT_LAYER_PROPERTY_ONE(enumerator, keyPath) +1
inline constexpr size_t kLayerPropertyCount = 0 WT_LAYER_PROPERTIES(WT_LAYER_PROPERTY_ONE);
#undef WT_LAYER_PROPERTY_ONE

// The key path that names the property ("transform.scale").
std::string_view keyPathOf(LayerProperty property);
// The property a key path names; nullopt for a name that is none of them.
std::optional<LayerProperty> layerPropertyForKeyPath(std::string_view keyPath);

} // namespace platform::ui
