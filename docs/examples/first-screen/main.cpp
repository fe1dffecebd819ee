// A screen of one's own on the UI layer: the window shows the initial
// controller of the storyboard "Main" (resources/Main.layout), a greeter.
#include "GreeterViewController.h"

#include "platform/ui/ApplicationHost.h"
#include "platform/ui/ClassRegistry.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

#include <iostream>

using namespace platform::ui;

class Greeter : public ApplicationDelegate {
public:
    bool didFinishLaunching(Application&, const platform::Value&) override {
        window_ = std::make_shared<Window>();
        window_->setRootViewController(Storyboard::named("Main")->instantiateInitialViewController());
        window_->makeKeyAndVisible();
        return true;
    }

private:
    std::shared_ptr<Window> window_;
};

int main(int argc, char** argv) {
    auto options = HostOptions::fromArguments(argc, argv);
    if (!options) return 2;
    // The storyboard names the controller's class; the registry makes it.
    ClassRegistry::registerViewController<GreeterViewController>("GreeterViewController");
    try {
        return ApplicationHost::run(std::make_shared<Greeter>(), *options);
    } catch (const LayoutError& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
