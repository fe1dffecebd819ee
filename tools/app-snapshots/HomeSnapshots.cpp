#include "Snapshots.h"

#include "app/screens/HomeViewController.h"
#include "app/screens/IntroViewController.h"
#include "app/screens/SinglePlayerView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

bool writeHomeSnapshots(Window& window, const std::string& out) {
    screens::HomeViewController::registerLayoutClasses();
    auto root =
        Storyboard::named(screens::BaseViewController::storyboardName())->instantiateInitialViewController();
    auto screen = std::make_shared<Window>(window.bounds());
    screen->setRootViewController(root);
    window.addSubview(screen);
    auto home = std::dynamic_pointer_cast<screens::HomeViewController>(
        std::dynamic_pointer_cast<NavigationController>(root)->viewControllers().front());
    if (!home || !home->introVC())
        return false;
    // The intro done: the boy comes in, then the hint finger slides onto the talk button.
    home->introVC()->onIntroFinished()();
    home->onPlayPressed();
    runFor(2.0);
    home->singlePlayerView()->onStartPulseWalkieTalkie()();
    runFor(0.6);
    const bool ok = writeSnapshot(*screen, out + "/home-hint.png");
    screen->removeFromSuperview();
    return ok;
}
