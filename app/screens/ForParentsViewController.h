#pragma once
// The page for parents: the maker's parents page in a web view, reached from
// the intro screen's parents action, with a back action to the root screen.

#include "app/screens/BaseViewController.h"

#include <memory>

namespace platform::ui {
class View;
class WebView;
} // namespace platform::ui

namespace screens {

class ForParentsViewController : public BaseViewController {
public:
    // Registers the class for the storyboards that name it.
    static void registerLayoutClasses();

    ForParentsViewController();
    std::string className() const override { return "ForParentsViewController"; }
    std::optional<std::string> screenName() const override { return "ForParent Screen"; }

    // The base load (the screen view), then the parents page into the web view.
    void viewDidLoad() override;
    // Back to the screen below, animated.
    void onBack(platform::ui::View* sender);
    void didReceiveMemoryWarning() override { BaseViewController::didReceiveMemoryWarning(); }

    std::shared_ptr<platform::ui::WebView> webView() const { return webView_.lock(); }

private:
    std::weak_ptr<platform::ui::WebView> webView_;
};

} // namespace screens
