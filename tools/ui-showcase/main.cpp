// ui-showcase: one screen of the UI layer, loaded from a layout file, in a
// window or headless. With --script it carries out control requests and
// quits (the README's screenshots are made so, see snapshots.script).

#include "ShowcaseViewController.h"
#include "StrokeView.h"

#include "platform/ui/ApplicationHost.h"
#include "platform/ui/ClassRegistry.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

#include <iostream>

using namespace platform::ui;

namespace {

class ShowcaseDelegate : public ApplicationDelegate {
public:
    bool didFinishLaunching(Application&, const platform::Value&) override {
        window_ = std::make_shared<Window>();
        window_->setRootViewController(Storyboard::named("Showcase")->instantiateInitialViewController());
        window_->makeKeyAndVisible();
        return true;
    }

private:
    std::shared_ptr<Window> window_;
};

} // namespace

int main(int argc, char** argv) {
    auto options = HostOptions::fromArguments(argc, argv);
    if (!options || argc > 1) {
        std::cerr << "usage: ui-showcase [--headless] [--device NAME] [--control-socket PATH] [--window-scale S]\n"
                     "                   [--virtual-clock] [--script FILE] [--exit-after-first-frame]\n";
        return 2;
    }
    ClassRegistry::registerView<StrokeView>("StrokeView");
    ClassRegistry::registerViewController<ShowcaseViewController>("ShowcaseViewController");
    try {
        return ApplicationHost::run(std::make_shared<ShowcaseDelegate>(), *options);
    } catch (const LayoutError& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
