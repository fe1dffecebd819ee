#pragma once
// The table of a layer's animatable key paths: how each reads and writes LayerProperties.

#include "platform/ui/Layer.h"

#include <string_view>

namespace platform::ui::detail {

struct KeyPathAccess {
    std::string_view name;
    AnimationValue (*get)(const LayerProperties&);
    bool (*set)(LayerProperties&, const AnimationValue&);
};

// nullptr for an unknown key path.
const KeyPathAccess* keyPathAccess(std::string_view name);
const std::vector<KeyPathAccess>& allKeyPaths();

} // namespace platform::ui::detail
