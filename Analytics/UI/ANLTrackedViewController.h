#pragma once
// A screen that reports itself: each time its view comes on screen it sets
// the tracker's screen name ("&cd", which then stays for the tracker's later
// hits) and sends a screen view. The tracker is not owned; without one, the
// analytics entry point's default tracker of the moment is used. A screen
// without a screen name sends nothing (with an info line).

#include "platform/ui/ViewController.h"

#include <memory>
#include <optional>
#include <string>

class ANLTracker;

class ANLTrackedViewController : public platform::ui::ViewController {
public:
    std::shared_ptr<ANLTracker> tracker() const { return tracker_.lock(); }
    void setTracker(const std::shared_ptr<ANLTracker>& tracker) { tracker_ = tracker; }
    const std::optional<std::string>& screenName() const { return screenName_; }
    void setScreenName(std::optional<std::string> name) { screenName_ = std::move(name); }

    void viewDidAppear(bool animated) override;

private:
    std::weak_ptr<ANLTracker> tracker_;
    std::optional<std::string> screenName_;
};
