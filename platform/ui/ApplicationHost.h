#pragma once
// Runs an application: chooses the device profile, launches the delegate,
// shows the screen in a window (or nowhere, headless), serves the control
// socket, and runs the main run loop until the application terminates.
//
// Signals: SIGUSR1 sends the application to the background (resign, then
// enter background), SIGUSR2 brings it back (enter foreground, then become
// active), SIGINT and SIGTERM end it as closing the window does.
//
// Command-line options (removed from argv by fromArguments):
//   --headless                 no window (also when there is no display)
//   --device NAME              phone-568, phone-480 or pad
//   --control-socket PATH      serve the control socket there
//   --window-scale S           window pixels per point (default 1)
//   --virtual-clock            time moves only when the control socket or the script advances it;
//                              with a window, its frames come on that clock too (the at-rest bench
//                              counts a window's work per cycle of what it shows that way)
//   --script FILE              after launching, carry out the file's control requests (one JSON
//                              object per line, # starts a comment) and quit; a refused one fails
//   --exit-after-first-frame   draw the screen once as soon as the launch is done, log
//                              "First frame drawn" with the processor time so far, and quit:
//                              start-up measured to the first picture

#include "platform/ui/Application.h"

namespace platform {
class Bundle;
}

#include <memory>
#include <optional>
#include <string>

namespace platform::ui {

struct HostOptions {
    bool headless = false;
    std::string device;
    std::string controlSocket;
    double windowScale = 1;
    bool virtualClock = false;
    std::string script;
    bool exitAfterFirstFrame = false;

    // Reads and removes the host's options; nullopt (and a message on
    // standard error) for a malformed one.
    static std::optional<HostOptions> fromArguments(int& argc, char** argv);
};

class ApplicationHost {
public:
    // The name the window shows: the bundle's "BundleDisplayName", else its
    // "BundleName", else the program's own file name.
    static std::string applicationName(const Bundle& bundle, const std::string& programPath);

    // Returns the process's exit status.
    static int run(std::shared_ptr<ApplicationDelegate> delegate, const HostOptions& options,
                   const platform::Value& launchOptions = {});
};

} // namespace platform::ui
