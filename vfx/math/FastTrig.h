#pragma once
// Branch-free single-precision atan2 and sine/cosine on the classic minimax
// polynomials (about 1e-7 absolute error), written so that loops over arrays
// vectorise. Spectrum conversions call them once per bin and frame.

#include <cmath>

namespace VFX::Math::FastTrig {

inline float atan2(float y, float x)
{
    const float ax = std::fabs(x);
    const float ay = std::fabs(y);
    const float larger = ax > ay ? ax : ay;
    const float smaller = ax > ay ? ay : ax;
    // t = smaller / larger (0 ... 1) is reduced to |z| <= tan(pi/8) around 0
    // or pi/4: z = t, or z = (t - 1) / (t + 1) = (smaller - larger) /
    // (smaller + larger) above tan(pi/8). The quotient is chosen before the
    // one division, so a vector of bins divides once.
    const bool upper = smaller > 0.41421356237309503f * larger;
    const float numerator = upper ? smaller - larger : smaller;
    const float denominator = upper ? smaller + larger : (larger > 0.0f ? larger : 1.0f);
    const float z = numerator / denominator;
    const float z2 = z * z;
    const float polynomial =
        (((8.05374449538e-2f * z2 - 1.38776856032e-1f) * z2 + 1.99777106478e-1f) * z2 - 3.33329491539e-1f) * z2 * z + z;
    float angle = (upper ? 0.78539816339744831f : 0.0f) + polynomial;
    angle = ay > ax ? 1.5707963267948966f - angle : angle;
    angle = std::signbit(x) ? 3.1415926535897932f - angle : angle;
    return std::copysign(angle, y);
}

inline void sincos(float x, float& sine, float& cosine)
{
    // n = round(|x| 2/pi); r = |x| - n pi/2 with pi/2 split in three parts.
    const float ax = std::fabs(x);
    const int n = static_cast<int>(ax * 0.63661977236758134f + 0.5f);
    const float fn = static_cast<float>(n);
    const float r = ((ax - fn * 1.5707855224609375f) - fn * 1.08042732e-5f) - fn * 6.07709438e-11f;
    const float z = r * r;
    const float s = ((-1.9515295891e-4f * z + 8.3321608736e-3f) * z - 1.6666654611e-1f) * z * r + r;
    const float c = ((2.443315711809948e-5f * z - 1.388731625493765e-3f) * z + 4.166664568298827e-2f) * z * z
        - 0.5f * z + 1.0f;
    // The quadrant n mod 4 selects and signs the two polynomials.
    const int quadrant = n & 3;
    const float sineOfAbs = (quadrant & 1) ? c : s;
    const float cosineOfAbs = (quadrant & 1) ? s : c;
    sine = ((quadrant & 2) != 0) != std::signbit(x) ? -sineOfAbs : sineOfAbs;
    cosine = ((quadrant + 1) & 2) ? -cosineOfAbs : cosineOfAbs;
}

} // namespace VFX::Math::FastTrig
