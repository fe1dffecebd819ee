#pragma once
// The application object: its delegate and lifecycle, its windows, the
// URLs it asks to open, and the few status flags screens set. Lifecycle
// changes reach the delegate first and are then posted to the default
// notification center under the names below. Main thread only.

#include "platform/foundation/Value.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Touch.h"

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

class Application;
class Window;

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool didFinishLaunching(Application&, const platform::Value& /*options*/) { return true; }
    virtual void willResignActive(Application&) {}
    virtual void didBecomeActive(Application&) {}
    virtual void didEnterBackground(Application&) {}
    virtual void willEnterForeground(Application&) {}
    virtual void willTerminate(Application&) {}
    virtual void didReceiveMemoryWarning(Application&) {}
};

enum class ApplicationState { Active, Inactive, Background };

enum class LifecycleEvent {
    DidFinishLaunching,
    WillResignActive,
    DidBecomeActive,
    DidEnterBackground,
    WillEnterForeground,
    WillTerminate,
    MemoryWarning,
};

class Application {
public:
    static constexpr const char* kDidFinishLaunchingNotification = "ApplicationDidFinishLaunchingNotification";
    static constexpr const char* kWillResignActiveNotification = "ApplicationWillResignActiveNotification";
    static constexpr const char* kDidBecomeActiveNotification = "ApplicationDidBecomeActiveNotification";
    static constexpr const char* kDidEnterBackgroundNotification = "ApplicationDidEnterBackgroundNotification";
    static constexpr const char* kWillEnterForegroundNotification = "ApplicationWillEnterForegroundNotification";
    static constexpr const char* kWillTerminateNotification = "ApplicationWillTerminateNotification";
    static constexpr const char* kDidReceiveMemoryWarningNotification = "ApplicationDidReceiveMemoryWarningNotification";
    static constexpr const char* kKeyboardWillShowNotification = "KeyboardWillShowNotification";
    static constexpr const char* kKeyboardWillHideNotification = "KeyboardWillHideNotification";
    // Keyboard notifications carry the keyboard's final frame under this key: [x, y, width, height].
    static constexpr const char* kKeyboardFrameEndKey = "KeyboardFrameEnd";
    static constexpr double kKeyboardHeight = 216;

    static Application& shared();

    const std::shared_ptr<ApplicationDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
        WT_ASSERT_ON_MAIN_THREAD("Application");
        delegate_ = std::move(delegate);
    }

    // Finishes launching and becomes active.
    void launch(const platform::Value& options = {});
    // Delivers one lifecycle change (and the state it implies).
    void sendLifecycleEvent(LifecycleEvent event);
    ApplicationState state() const { return state_; }
    // "launch", "resign", "active", "background", "foreground", "terminate", "memory".
    static std::optional<LifecycleEvent> lifecycleEventNamed(const std::string& name);

    // Logs the URL and records it; hands it to the desktop's opener when enabled.
    bool openURL(const std::string& url);
    const std::vector<std::string>& openedURLs() const { return openedURLs_; }
    void setOpensURLsOnDesktop(bool opens) {
        WT_ASSERT_ON_MAIN_THREAD("Application");
        opensOnDesktop_ = opens;
    }

    bool isNetworkActivityIndicatorVisible() const { return networkActivityVisible_; }
    void setNetworkActivityIndicatorVisible(bool visible) {
        WT_ASSERT_ON_MAIN_THREAD("Application");
        networkActivityVisible_ = visible;
    }
    int statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(int style, bool /*animated*/ = false) {
        WT_ASSERT_ON_MAIN_THREAD("Application");
        statusBarStyle_ = style;
    }
    void setStatusBarHidden(bool hidden) {
        WT_ASSERT_ON_MAIN_THREAD("Application");
        statusBarHidden_ = hidden;
    }
    // The status bar lies over the top of every screen; what a screen lays
    // out keeps clear of it, inside these insets (no inset while it is hidden).
    static constexpr double kStatusBarHeight = 20;
    EdgeInsets safeAreaInsets() const { return {statusBarHidden_ ? 0 : kStatusBarHeight, 0, 0, 0}; }
    // What accessibility announcements said (there is no screen reader).
    void announce(const std::string& text) {
        WT_ASSERT_ON_MAIN_THREAD("Application");
        announcements_.push_back(text);
    }
    const std::vector<std::string>& announcements() const { return announcements_; }

    // Visible windows, back to front (by level, then order of showing).
    std::vector<std::shared_ptr<Window>> windows() const;
    Window* keyWindow() const { return keyWindow_; }
    void addWindow(const std::shared_ptr<Window>& window);
    void removeWindow(const Window* window);
    void setKeyWindow(Window* window) {
        WT_ASSERT_ON_MAIN_THREAD("Application");
        keyWindow_ = window;
    }

    // Input in screen coordinates: the front-most window under a new touch gets it.
    void sendTouch(int identifier, TouchPhase phase, Point location);
    TextInsertion typeText(const std::string& text);
    // A key for the first responder (a field being edited).
    void pressKey(Key key);
    // A key going down and coming up. While a field has the keyboard the key
    // is its (pressKey, repeats included); otherwise the front-most control
    // that claims the key (Control::setKeyEquivalents) and that a finger on
    // its centre would reach is held by that finger until the key comes up.
    void keyDown(Key key);
    void keyUp(Key key);

    // Asked by a close of the window or a "terminate" event; the main run loop stops.
    bool terminationRequested() const { return terminationRequested_; }
    void requestTermination();

    // Forgets windows, flags and records (between tests).
    void reset();

private:
    Application() = default;
    std::shared_ptr<ApplicationDelegate> delegate_;
    ApplicationState state_ = ApplicationState::Inactive;
    std::vector<std::shared_ptr<Window>> windows_;
    Window* keyWindow_ = nullptr;
    std::map<int, std::weak_ptr<Window>> touchWindows_;
    // The touch each held key stands for: its identifier and where it is (screen coordinates).
    std::map<Key, std::pair<int, Point>> keyTouches_;
    std::vector<std::string> openedURLs_;
    std::vector<std::string> announcements_;
    bool opensOnDesktop_ = false;
    bool networkActivityVisible_ = false;
    int statusBarStyle_ = 0;
    bool statusBarHidden_ = false;
    bool terminationRequested_ = false;
};

} // namespace platform::ui
