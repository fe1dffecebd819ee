#pragma once
// Options of block animations (View::animate).

#include <cstdint>

namespace platform::ui {

enum class AnimationOptions : uint32_t {
    None = 0,
    AllowUserInteraction = 1 << 1, // touches reach views while they move
    BeginFromCurrentState = 1 << 2, // start from what is drawn, not the previous model value
    Repeat = 1 << 3,                // forever, unless setAnimationRepeatCount says otherwise
    Autoreverse = 1 << 4,
    CurveEaseInOut = 0 << 16,
    CurveEaseIn = 1 << 16,
    CurveEaseOut = 2 << 16,
    CurveLinear = 3 << 16,
    TransitionCrossDissolve = 5 << 20,
};

constexpr AnimationOptions operator|(AnimationOptions a, AnimationOptions b) {
    return static_cast<AnimationOptions>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr bool hasOption(AnimationOptions set, AnimationOptions option) {
    return (static_cast<uint32_t>(set) & static_cast<uint32_t>(option)) == static_cast<uint32_t>(option);
}
constexpr uint32_t curveBits(AnimationOptions set) { return (static_cast<uint32_t>(set) >> 16) & 0xf; }

} // namespace platform::ui
