#pragma once
// When a window host draws. Asking the window system for events and painting
// sixty times a second costs a few percent of a core even when nothing
// changes, so the frame timer runs only while something needs a frame: a
// change of the screen (a layer's look, a tree, a window, a pending layout,
// an animation added), or while the host says it is busy (an animation
// running in a visible window). Otherwise the host sleeps on the window
// system's connection, and a frame is made when it becomes readable. Where
// there is no connection to wait on (a driver without one), the timer runs
// always, as before. Main thread only.

#include <functional>
#include <memory>

namespace platform {
class FileDescriptorSource;
class Timer;
} // namespace platform

namespace platform::ui::detail {

class FramePacer {
public:
    static constexpr double kFrameInterval = 1.0 / 60.0;

    // `frame` reads the window system's events and paints; `busy` tells,
    // after a frame, whether the next one is needed anyway. `connection` is
    // the descriptor the window system's events arrive on, -1 for none.
    FramePacer(int connection, std::function<void()> frame, std::function<bool()> busy);
    ~FramePacer();
    FramePacer(const FramePacer&) = delete;
    FramePacer& operator=(const FramePacer&) = delete;

    // Something on the screen changed: the next frame comes at once (a no-op
    // off the main thread, where no window's layers are drawn, and without a
    // pacer).
    static void requestFrame();
    // Whether the frame timer is due to fire (for tests and benches).
    bool frameScheduled() const;

private:
    void frame();
    void wake();

    const std::function<void()> frame_;
    const std::function<bool()> busy_;
    std::shared_ptr<Timer> timer_;
    std::shared_ptr<FileDescriptorSource> connection_;
    bool wanted_ = false; // a frame was asked for since the last one began
};

} // namespace platform::ui::detail
