#pragma once
// The base of the application's screens: reports the screen to analytics when
// its view loads, keeps screens in portrait and picks the storyboard that fits
// the device.
#include "platform/ui/ViewController.h"

#include <memory>
#include <optional>
#include <string>

namespace screens {

class BaseViewController : public platform::ui::ViewController {
public:
    ~BaseViewController() override;

    void viewDidLoad() override;
    // The analytics screen name; a screen without one is not reported.
    virtual std::optional<std::string> screenName() const { return std::nullopt; }

    // Portrait (orientation 1) only.
    static bool shouldAutorotateToInterfaceOrientation(int orientation) { return orientation == 1; }

    // The controller with that identifier from "Main_iPad" on the pad idiom,
    // else from "Main_iPhone"; null (logged) when the storyboard has none.
    std::shared_ptr<platform::ui::ViewController>
    viewControllerWithStoryboardIdentifier(const std::string& identifier) const;
    // The storyboard's name for the current device.
    static std::string storyboardName();

private:
    // The destructor cannot ask the (by then destroyed) subclass for its name.
    std::string className_ = "BaseViewController";
};

// `name` as a path component under the user's Documents directory (nothing is
// created on disk).
std::string fullPathUnderDocuments(const std::string& name);

} // namespace screens
