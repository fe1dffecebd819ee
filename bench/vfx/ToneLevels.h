#pragma once
// The pitch shifter's output level for pure tones: the bridge (vfx_distort)
// against the engine's described algorithm written again in NumPy
// (pitch_reference.py) and against sox and rubberband, at a few tones and
// shifts. Prints the table and its summary rows.

namespace vfx_bench {

void compareToneLevels();

} // namespace vfx_bench
