/*
 * Shared limits for transform sizes and overlap, the single-precision constants, and the list of
 * window shapes that the transform, window and value-check code draws on.
 */
#pragma once

#include <cstdint>

namespace VFX::Math::Constants {

inline constexpr unsigned minimumFFTSize = 128;
inline constexpr unsigned maximumFFTSize = 8192;
inline constexpr unsigned maximumOverlapFactor = 8;

// The engine's single-precision circle constants.
inline constexpr float twoPi = 6.2831855f;
inline constexpr float inverseTwoPi = 0.15915494f;
inline constexpr float epsilon = 1.1920929e-7f;

enum class Window : std::uint8_t {
    Hann,
    Hamming,
    Blackman,
    BlackmanHarris,
    Gaussian,
    FlatTop,
    Welch,
    Triangle,
    Rectangle,
};
// Kept by hand: adding an enumerator above means raising this count as well.
inline constexpr unsigned NumberOfWindows = 9;

} // namespace VFX::Math::Constants
