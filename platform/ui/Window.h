#pragma once
// A window: the root of a view tree on the screen, at a level (higher levels
// lie in front). Touches enter the application through a window, which finds
// the touched view, lets the gesture recognizers of that view and its
// ancestors see the touch first, and then delivers it to the view.

#include "platform/ui/Device.h"
#include "platform/ui/View.h"

#include <map>

namespace platform::ui {

class ViewController;

class Window : public View {
public:
    static constexpr double kLevelNormal = 0;
    static constexpr double kLevelStatusBar = 1000;
    static constexpr double kLevelAlert = 2000;

    explicit Window(const Rect& frame = Screen::bounds());
    ~Window() override;
    std::string className() const override { return "Window"; }

    double windowLevel() const { return level_; }
    void setWindowLevel(double level) { level_ = level; }
    // Shows the window (the application keeps it) and makes it the key window.
    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    // Takes the window off the screen: the application lets it go.
    void close();

    const std::shared_ptr<ViewController>& rootViewController() const { return rootViewController_; }
    void setRootViewController(std::shared_ptr<ViewController> controller);

    // A touch in window coordinates; `identifier` tells simultaneous touches apart.
    void sendTouch(int identifier, TouchPhase phase, Point location, double timestamp);

private:
    Window* asWindow() override { return this; }
    struct TrackedTouch {
        TouchPtr touch;
        std::vector<std::shared_ptr<GestureRecognizer>> recognizers;
        bool deliverToView = true;
    };
    void deliver(TrackedTouch& tracked, TouchPhase phase, const Event& event);

    double level_ = kLevelNormal;
    std::shared_ptr<ViewController> rootViewController_;
    std::map<int, TrackedTouch> touches_;
    double lastTapTime_ = -1;
    Point lastTapLocation_;
    int lastTapCount_ = 0;
};

} // namespace platform::ui
