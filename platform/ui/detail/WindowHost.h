#pragma once
// The desktop window that shows the screen (SDL2): frames are drawn when the
// picture changes, mouse and finger input become touches, keys go to the
// first responder, focus and minimising become lifecycle events, and closing
// the window ends the application. Main thread only (checked in debug builds).

#include "platform/ui/Geometry.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform::ui::detail {

class WindowHost {
public:
    // nullptr when no window can be opened: no display, or none that anyone
    // would see (a driver that draws into memory alone, not asked for by name).
    static std::unique_ptr<WindowHost> open(double windowScale, const std::string& title);
    virtual ~WindowHost() = default;
    // Draws what the screen shows into the window now; the frame's size in pixels, empty when the
    // window could not take it.
    virtual Size showNow() = 0;
    // Writes what the window shows now as a PNG.
    virtual bool capture(const std::string& path) = 0;
    // How many times pixels went to the window so far.
    virtual uint64_t framesShown() const = 0;
};

} // namespace platform::ui::detail
