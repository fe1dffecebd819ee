#pragma once
// The descriptor a window's events arrive on from the window system, for a
// host to sleep on between frames.

struct SDL_Window;

namespace platform::ui::detail {

// The X server connection's descriptor; -1 for a video driver without one
// (dummy, offscreen, Wayland), whose events only a poll brings in.
int windowSystemConnection(SDL_Window* window);

} // namespace platform::ui::detail
