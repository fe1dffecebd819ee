/*
 * Keeps the state of the one application object: its lifecycle, its windows and the routing of
 * input to them. Lifecycle events pass through a table that links each event to its name,
 * notification and delegate method. Touches are given in screen coordinates, matched to the
 * front-most window they hit and then bound to it by identifier until they end. Keys go to the
 * first responder if there is one, and otherwise become touches on the control that claims them,
 * so they take the same path as a finger. The public entry points that change this state assert
 * that they run on the main thread.
 */
#include "platform/ui/Application.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Control.h"
#include "platform/ui/Window.h"
#include "platform/ui/detail/FramePacer.h"

#include <algorithm>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves it to the program to declare this; the spawned opener inherits the environment
// through it.
extern char** environ;

namespace platform::ui {

Application& Application::shared() {
    static Application application;
    return application;
}

namespace {
// One row of the table. A null method means that sendLifecycleEvent has no plain delegate call to
// make.
struct LifecycleStep {
    LifecycleEvent event;
    const char* name;
    const char* notification;
    void (ApplicationDelegate::*method)(Application&);
};

// Every event needs a row, as stepFor dereferences the search result unchecked. Launching has no
// method here because its delegate call also takes options and is made in launch.
const LifecycleStep kSteps[] = {
    {LifecycleEvent::DidFinishLaunching, "launch", Application::kDidFinishLaunchingNotification, nullptr},
    {LifecycleEvent::WillResignActive, "resign", Application::kWillResignActiveNotification, &ApplicationDelegate::willResignActive},
    {LifecycleEvent::DidBecomeActive, "active", Application::kDidBecomeActiveNotification, &ApplicationDelegate::didBecomeActive},
    {LifecycleEvent::DidEnterBackground, "background", Application::kDidEnterBackgroundNotification, &ApplicationDelegate::didEnterBackground},
    {LifecycleEvent::WillEnterForeground, "foreground", Application::kWillEnterForegroundNotification, &ApplicationDelegate::willEnterForeground},
    {LifecycleEvent::WillTerminate, "terminate", Application::kWillTerminateNotification, &ApplicationDelegate::willTerminate},
    {LifecycleEvent::MemoryWarning, "memory", Application::kDidReceiveMemoryWarningNotification, &ApplicationDelegate::didReceiveMemoryWarning},
};

const LifecycleStep& stepFor(LifecycleEvent event) {
    return *std::find_if(std::begin(kSteps), std::end(kSteps), [&](const LifecycleStep& s) { return s.event == event; });
}

void openOnDesktop(const std::string& url) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return;
    pid_t child = 0;
    // The argument array needs writable strings, hence the local copies. No shell is involved, so
    // the URL arrives as one argument whatever characters it holds.
    std::string program = "xdg-open", argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) == 0) {
        // Reaped on a detached thread would outlive tests; the opener returns at once.
        waitpid(child, nullptr, 0);
    }
}
} // namespace

std::optional<LifecycleEvent> Application::lifecycleEventNamed(const std::string& name) {
    for (const auto& step : kSteps)
        if (name == step.name) return step.event;
    return std::nullopt;
}

void Application::launch(const platform::Value& options) {
    WT_ASSERT_ON_MAIN_THREAD("Application");
    // The delegate sets up first, then observers hear of the launch, and only then does the
    // application become active.
    if (delegate_) delegate_->didFinishLaunching(*this, options);
    NotificationCenter::defaultCenter().post(kDidFinishLaunchingNotification);
    sendLifecycleEvent(LifecycleEvent::DidBecomeActive);
}

void Application::sendLifecycleEvent(LifecycleEvent event) {
    WT_ASSERT_ON_MAIN_THREAD("Application");
    const LifecycleStep& step = stepFor(event);
    // Launching has its own sequence, which comes back here with DidBecomeActive.
    if (event == LifecycleEvent::DidFinishLaunching) return launch();
    // The state changes before anyone is told, so the delegate and observers read the new one.
    // Entering the foreground gives Inactive until DidBecomeActive follows; termination and memory
    // warnings leave the state alone.
    switch (event) {
    case LifecycleEvent::WillResignActive: state_ = ApplicationState::Inactive; break;
    case LifecycleEvent::DidBecomeActive: state_ = ApplicationState::Active; break;
    case LifecycleEvent::DidEnterBackground: state_ = ApplicationState::Background; break;
    case LifecycleEvent::WillEnterForeground: state_ = ApplicationState::Inactive; break;
    default: break;
    }
    if (delegate_ && step.method) ((*delegate_).*step.method)(*this);
    NotificationCenter::defaultCenter().post(step.notification);
    // Last, so that the delegate and observers have heard of the termination before the run loop
    // is told to stop.
    if (event == LifecycleEvent::WillTerminate) requestTermination();
}

void Application::requestTermination() {
    WT_ASSERT_ON_MAIN_THREAD("Application");
    terminationRequested_ = true;
    // Stops the innermost run now, and an outer one once a nested run has returned.
    RunLoop::main()->stop();
    RunLoop::main()->perform([] { RunLoop::main()->stop(); });
}

bool Application::openURL(const std::string& url) {
    WT_ASSERT_ON_MAIN_THREAD("Application");
    if (url.empty()) return false;
    Log::writeFormat("Opening URL: %s", url.c_str());
    // Recorded whether or not a desktop opener runs; true means the URL was accepted, not that
    // something opened it.
    openedURLs_.push_back(url);
    if (opensOnDesktop_) openOnDesktop(url);
    return true;
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
    WT_ASSERT_ON_MAIN_THREAD("Application");
    std::vector<std::shared_ptr<Window>> visible;
    for (const auto& window : windows_)
        if (!window->isHidden()) visible.push_back(window);
    // Back to front: lower levels first, and the stable sort keeps windows of one level in the
    // order they were added. Callers looking for the front-most window walk the result in reverse.
    std::stable_sort(visible.begin(), visible.end(),
                     [](const auto& a, const auto& b) { return a->windowLevel() < b->windowLevel(); });
    return visible;
}

void Application::addWindow(const std::shared_ptr<Window>& window) {
    WT_ASSERT_ON_MAIN_THREAD("Application");
    // Adding a window again keeps its place in the order and only asks for a frame.
    if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) windows_.push_back(window);
    detail::FramePacer::requestFrame();
}

void Application::removeWindow(const Window* window) {
    WT_ASSERT_ON_MAIN_THREAD("Application");
    // A plain pointer, so it is cleared before the erase below, which may destroy the window.
    if (keyWindow_ == window) keyWindow_ = nullptr;
    std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
    detail::FramePacer::requestFrame();
    // Without a key window the role passes to the front-most visible window of normal level; an
    // alert's window is passed over.
    if (!keyWindow_) {
        auto shown = windows();
        for (auto it = shown.rbegin(); it != shown.rend(); ++it)
            if ((*it)->windowLevel() == Window::kLevelNormal) {
                keyWindow_ = it->get();
                break;
            }
    }
}

void Application::sendTouch(int identifier, TouchPhase phase, Point location) {
    WT_ASSERT_ON_MAIN_THREAD("Application");
    const double now = Animation::currentTime();
    if (phase == TouchPhase::Began) {
        // Drops what an earlier touch with this identifier left behind; if no window is hit now,
        // the later phases then go nowhere.
        touchWindows_.erase(identifier);
        auto shown = windows();
        for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
            Window& window = **it;
            // The hit test works in the window's own coordinates: with a window at (0, 20), a
            // touch at (50, 60) is tested at (50, 40).
            if (!window.hitTest({location.x - window.frame().minX(), location.y - window.frame().minY()}, nullptr))
                continue;
            touchWindows_[identifier] = *it;
            break;
        }
    }
    // Moves and ends follow the window chosen at the start, even when the finger has left its
    // frame.
    auto found = touchWindows_.find(identifier);
    if (found == touchWindows_.end()) return;
    auto window = found->second.lock();
    // The map holds windows weakly, so a touch whose window has gone is dropped.
    if (!window) return;
    const Point local{location.x - window->frame().minX(), location.y - window->frame().minY()};
    window->sendTouch(identifier, phase, local, now);
    // Erased by identifier and not through the iterator, since the handlers just called may have
    // changed the map.
    if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) touchWindows_.erase(identifier);
}

TextInsertion Application::typeText(const std::string& text) {
    WT_ASSERT_ON_MAIN_THREAD("Application");
    auto* responder = Responder::firstResponder();
    return responder ? responder->insertText(text) : TextInsertion::NoField;
}

void Application::pressKey(Key key) {
    WT_ASSERT_ON_MAIN_THREAD("Application");
    if (auto* responder = Responder::firstResponder()) responder->pressKey(key);
}

namespace {
// The front-most control in the tree that claims the key.
Control* controlClaiming(View& view, Key key) {
    // Last subview first, as it lies in front, and children before the view itself.
    for (auto it = view.subviews().rbegin(); it != view.subviews().rend(); ++it)
        if (Control* found = controlClaiming(**it, key)) return found;
    auto* control = dynamic_cast<Control*>(&view);
    if (control && std::find(control->keyEquivalents().begin(), control->keyEquivalents().end(), key) !=
                       control->keyEquivalents().end())
        return control;
    return nullptr;
}

bool isWithin(const View* view, const View* ancestor) {
    // A view counts as within itself; a null view, as from a hit test that found nothing, is
    // within nothing.
    for (; view; view = view->superview())
        if (view == ancestor) return true;
    return false;
}

// Identifiers of the touches that held keys stand for, apart from the pointer's and the fingers'.
constexpr int kKeyTouchBase = -1000;
} // namespace

void Application::keyDown(Key key) {
    WT_ASSERT_ON_MAIN_THREAD("Application");
    // While something has the focus, keys belong to it and no touch is made.
    if (Responder::firstResponder()) return pressKey(key);
    if (keyTouches_.count(key)) return; // the key repeats while held
    auto shown = windows();
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        Window& window = **it;
        Control* control = controlClaiming(window, key);
        if (!control) continue;
        // Only a control that a finger could press now: not hidden, covered or disabled.
        const Point centre = control->convertPointTo(control->bounds().center(), nullptr);
        // A claiming control that cannot be reached ends the search, so the key does not fall
        // through to a window behind, such as one under an alert.
        if (!isWithin(window.hitTest(centre, nullptr), control)) return;
        // Back to screen coordinates, from which sendTouch takes the window's origin off again.
        const Point location{centre.x + window.frame().minX(), centre.y + window.frame().minY()};
        // Each key gets its own identifier, so several held keys are separate touches.
        const int identifier = kKeyTouchBase - static_cast<int>(key);
        // Stored before the touch is sent, so a release during its handling finds it. The location
        // is kept so that the touch ends where it began, even if the control has moved.
        keyTouches_[key] = {identifier, location};
        return sendTouch(identifier, TouchPhase::Began, location);
    }
}

void Application::keyUp(Key key) {
    WT_ASSERT_ON_MAIN_THREAD("Application");
    auto held = keyTouches_.find(key);
    // Nothing to end for a key that went to the first responder or that no control took.
    if (held == keyTouches_.end()) return;
    // A copy, as the erase in the next step destroys the entry.
    const auto [identifier, location] = held->second;
    keyTouches_.erase(held);
    sendTouch(identifier, TouchPhase::Ended, location);
}

void Application::reset() {
    WT_ASSERT_ON_MAIN_THREAD("Application");
    // Comes first, while the windows and their views are still held.
    Responder::forceResignFirstResponder();
    for (auto& window : windows_) window->setRootViewController(nullptr);
    windows_.clear();
    keyWindow_ = nullptr;
    touchWindows_.clear();
    keyTouches_.clear();
    openedURLs_.clear();
    announcements_.clear();
    delegate_.reset();
    state_ = ApplicationState::Inactive;
    networkActivityVisible_ = statusBarHidden_ = terminationRequested_ = false;
    statusBarStyle_ = 0;
}

} // namespace platform::ui
