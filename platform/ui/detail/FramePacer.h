#pragma once
// When a window host draws. Asking the window system for events and painting
// sixty times a second costs a few percent of a core even when nothing
// changes, so frames come only when something needs one: a change of the
// screen (a layer's look, a tree, a window, a pending layout, an animation
// added) asks for one at once; after each frame the host tells when the next
// is needed. While something moves (an interpolating animation in a visible
// window) the frame timer keeps its cadence; when what is seen changes only
// at set times (the next picture of a frame-by-frame animation, the end of a
// pause) the timer wakes once then; otherwise the host sleeps on the window
// system's connection, and a frame is made when it becomes readable. Where
// there is no connection to wait on (a driver without one), the timer runs
// always, as before. Main thread only.

#include <functional>
#include <limits>
#include <memory>

namespace platform {
class FileDescriptorSource;
class Timer;
} // namespace platform

namespace platform::ui::detail {

class FramePacer {
public:
    static constexpr double kFrameInterval = 1.0 / 60.0;
    // What `nextChange` answers when frames are needed at the cadence, and
    // when none is.
    static constexpr double kEveryFrame = -std::numeric_limits<double>::infinity();
    static constexpr double kNever = std::numeric_limits<double>::infinity();
    // A wake comes this long after the change it is for, so that rounding
    // between the clocks cannot have the frame find the old picture still due.
    static constexpr double kWakeLate = 0.001;

    // `frame` reads the window system's events and paints; `nextChange`
    // tells, after a frame, when the next one is needed (platform clock,
    // seconds): at most one frame interval from now keeps the cadence, a
    // later time wakes once then, kNever sleeps. `connection` is the
    // descriptor the window system's events arrive on, -1 for none.
    FramePacer(int connection, std::function<void()> frame, std::function<double()> nextChange);
    ~FramePacer();
    FramePacer(const FramePacer&) = delete;
    FramePacer& operator=(const FramePacer&) = delete;

    // Something on the screen changed: the next frame comes at once, or at
    // the cadence's next tick if it runs, whatever later wake was pending (a
    // no-op off the main thread, where no window's layers are drawn, and
    // without a pacer).
    static void requestFrame();
    // Whether the frame timer is due to fire (for tests and benches).
    bool frameScheduled() const;

private:
    void frame();
    void wake();

    const std::function<void()> frame_;
    const std::function<double()> nextChange_;
    std::shared_ptr<Timer> timer_;
    std::shared_ptr<FileDescriptorSource> connection_;
    bool wanted_ = false; // a frame was asked for since the last one began
};

} // namespace platform::ui::detail
