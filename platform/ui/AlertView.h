#pragma once
// A modal alert: a title, a message and buttons in a box over a dimmed
// screen, in a window of its own at the alert level. The cancel button (if
// any) has index 0, the others follow in order. A tap on a button tells the
// delegate (clicked, will dismiss, did dismiss) with the button's index;
// dismissWithClickedButtonIndex does the same from code (-1: no button).

#include "platform/ui/View.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

class AlertView;
class Window;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void clickedButtonAtIndex(AlertView&, int /*index*/) {}
    virtual void willDismissWithButtonIndex(AlertView&, int /*index*/) {}
    virtual void didDismissWithButtonIndex(AlertView&, int /*index*/) {}
};

class AlertView : public View {
public:
    AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate = {},
              std::string cancelButtonTitle = {}, std::vector<std::string> otherButtonTitles = {});
    std::string className() const override { return "AlertView"; }

    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    int numberOfButtons() const { return int(buttonTitles_.size()); }
    std::string buttonTitleAtIndex(int index) const;
    int cancelButtonIndex() const { return cancelIndex_; }
    void setDelegate(std::weak_ptr<AlertViewDelegate> delegate) { delegate_ = std::move(delegate); }

    void show();
    bool isVisible() const;
    void dismissWithClickedButtonIndex(int index, bool animated);

    // The alerts on screen, oldest first.
    static std::vector<std::shared_ptr<AlertView>> visibleAlerts();

private:
    void layOut();
    void buttonTapped(int index);

    std::string title_;
    std::string message_;
    std::weak_ptr<AlertViewDelegate> delegate_;
    std::vector<std::string> buttonTitles_;
    int cancelIndex_ = -1;
    // The application keeps the window (and the window this alert).
    std::weak_ptr<Window> window_;
    bool dismissing_ = false;
};

} // namespace platform::ui
