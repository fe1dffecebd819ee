#pragma once
// SDL (windows, events, sound cards), opened when a window or a real audio
// device is first asked for: a headless run never loads it, nor the display
// and sound servers' client libraries behind it. Call its functions as
// WT_SDL(SDL_CreateWindow)(...) from a file that includes SDL's header; check
// sdlLibrary().available() before the first call of a path that opens SDL.

#include "platform/foundation/LoadedLibrary.h"

namespace platform {

inline const LoadedLibrary& sdlLibrary() {
    static const LoadedLibrary library("libSDL2-2.0.so.0");
    return library;
}

} // namespace platform

#define WT_SDL(name) (::platform::sdlLibrary().function<decltype(&::name)>(#name))
