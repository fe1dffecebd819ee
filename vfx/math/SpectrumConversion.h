#pragma once
// Conversions between rectangular (real, imaginary) and polar (amplitude,
// phase) spectra, and the wet/dry mix of a processed polar spectrum into the
// unprocessed rectangular one. All ranges have the same length.

#include <span>

namespace VFX::Math {

// A = sqrt(Re^2 + Im^2), phi = atan2(Im, Re); a NaN or infinite phase becomes 0.
void rectangular2polar(std::span<const float> real, std::span<const float> imaginary,
    std::span<float> amplitudes, std::span<float> phases);

// Re = A cos phi, Im = A sin phi.
void polar2rectangular(std::span<const float> amplitudes, std::span<const float> phases,
    std::span<float> real, std::span<float> imaginary);

// Re <- a * A cos phi + b * Re, Im <- a * A sin phi + b * Im, bin by bin.
void mix(std::span<const float> amplitudes, std::span<const float> phases, std::span<float> real,
    std::span<float> imaginary, float a, float b);

} // namespace VFX::Math
