#pragma once
// How each animatable property reads and writes LayerProperties.

#include "platform/ui/Layer.h"

namespace platform::ui::detail {

struct LayerPropertyAccess {
    LayerProperty property;
    // A change made outside a transaction that disables actions animates.
    bool animatesImplicitly;
    AnimationValue (*get)(const LayerProperties&);
    // False (and nothing changed) for a value of the wrong kind.
    bool (*set)(LayerProperties&, const AnimationValue&);
};

const LayerPropertyAccess& accessOf(LayerProperty property);

} // namespace platform::ui::detail
