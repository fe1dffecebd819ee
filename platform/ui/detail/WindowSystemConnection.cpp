/*
 * Gives the descriptor of the X11 connection behind an SDL window, or -1.
 */
#include "platform/ui/detail/WindowSystemConnection.h"

#include "platform/foundation/SdlLibrary.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace platform::ui::detail {

int windowSystemConnection(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL reads the version from here to know the struct's layout.
    SDL_VERSION(&info.version);
    if (WT_SDL(SDL_GetWindowWMInfo)(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return -1;
    return ConnectionNumber(info.info.x11.display);
}

} // namespace platform::ui::detail
