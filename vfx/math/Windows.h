#pragma once
// Analysis windows, the matching synthesis windows and the weighted
// overlap-add (WOLA) gain the frame processor divides its output by.

#include "vfx/math/Constants.h"

#include <span>

namespace VFX::Math {

// Fills the range with the periodic window of its length (theta = 2 pi n / N
// accumulated in double precision, stored as floats).
void calculateWindow(Constants::Window window, std::span<float> output);

struct WOLAWindows {
    // Either the analysis window itself or the separate synthesis array.
    std::span<const float> synthesis;
    float gain = 0.0f;
    float ripple = 0.0f;
};

// Computes the analysis window into analysis and, where the window and overlap
// need one, a separate synthesis window into synthesisStorage (same size); then
// the WOLA gain and ripple for the hop analysis.size() / overlapFactor.
WOLAWindows calculateWindowAndWOLAGain(Constants::Window window, unsigned overlapFactor,
    std::span<float> analysis, std::span<float> synthesisStorage);

} // namespace VFX::Math
