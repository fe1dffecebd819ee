#pragma once
// What the FFT planner learned by timing candidate algorithms ("wisdom"),
// kept in a file so that each size is measured once per machine rather than
// once per process: planning a 2048-point transform by measurement takes
// about 300 ms, recalling it well under one.
//
// The file is $XDG_CACHE_HOME/walkie-talkie/fftwf-wisdom ($HOME/.cache/...
// without that variable) unless set here. A missing, unreadable, oversized or
// malformed file only costs a new measurement; the file is rewritten whole
// (written aside, then renamed) whenever a size was measured.

#include "platform/foundation/Mutex.h"

#include <string>

namespace VFX::Math {

// An empty path keeps wisdom in memory only (each process measures again).
void setFFTWisdomFile(std::string path);
std::string fftWisdomFile();

namespace Detail {
// The FFTW planner, and the wisdom it keeps, are not thread-safe: everything
// that plans, loads or saves holds this lock.
extern platform::Mutex plannerMutex;
// Loads the file once per path; returns false when there was nothing usable.
bool loadFFTWisdom() WT_REQUIRES(plannerMutex);
// Writes what the planner knows now; false (logged) when it cannot.
bool saveFFTWisdom() WT_REQUIRES(plannerMutex);
} // namespace Detail

} // namespace VFX::Math
