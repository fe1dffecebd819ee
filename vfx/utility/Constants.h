#pragma once

#include <cstddef>

namespace VFX::Utility::Constants {

// Every engine buffer starts on this boundary so vector loops run four floats a step.
inline constexpr std::size_t vectorAlignment = 16;
// Alignment of the storage block and of the FFT's own arrays, so that the
// transform's SIMD paths see the same alignment as the arrays it was planned on.
inline constexpr std::size_t blockAlignment = 64;

} // namespace VFX::Utility::Constants
