
#include "Snapshots.h"

#include "app/screens/ForParentsViewController.h"
#include "app/screens/HomeViewController.h"
#include "app/screens/IntroViewController.h"
#include "app/screens/XPromoBrowser.h"
#include "platform/foundation/Clock.h"
#include "platform/runloop/Deadline.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"
#include "servers/ServerProcess.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace platform::ui;

bool runUntilReal(const std::function<bool()>& done) {
    // Virtual time stands while a server answers, so what moves on the clock
    // (the intro's lights, the corner's slide) is drawn at the same moment
    // however long the answer takes in real time.
    const bool advancing = platform::Clock::autoAdvances();
    platform::Clock::setAutoAdvance(false);
    const bool ok = platform::RunLoop::main()->runUntil(done, 20);
    platform::Clock::setAutoAdvance(advancing);
    return ok;
}

namespace {

// Gives a loaded page's pictures a moment of real time to come in from the local server.
void letPicturesArrive() {
    const int64_t end = platform::Clock::realMonotonicNanos() + 500'000'000;
    runUntilReal([end] { return platform::Clock::realMonotonicNanos() >= end; });
}

} // namespace

bool writeParentsPageSnapshot(Window& window, const std::string& makerBase, const std::string& path) {
    setenv("WT_CONFIG_MakerWebBaseURL", makerBase.c_str(), 1);
    auto parents = std::dynamic_pointer_cast<screens::ForParentsViewController>(
        screens::BaseViewController().viewControllerWithStoryboardIdentifier("ForParentsViewController"));
    if (!parents)
        return false;
    window.addSubview(parents->view());
    bool ok = runUntilReal([&] { return !parents->webView()->isLoading(); });
    letPicturesArrive();
    ok &= writeSnapshot(*parents->view(), path);
    parents->view()->removeFromSuperview();
    unsetenv("WT_CONFIG_MakerWebBaseURL");
    return ok;
}

bool writeIntroSnapshots(Window& window, const std::string& out) {
    // The maker's pages, styles and pictures included, from the local stand-in.
    testing_support::ServerProcess pages("maker_pages_server.py", {"store.test"});
    const std::string base = "http://127.0.0.1:" + std::to_string(pages.port());
    setenv("WT_CONFIG_MakerWebBaseURL", base.c_str(), 1);
    setenv("WT_CONFIG_StoreWebHost", "store.test", 1);
    // The storyboard names every screen's class, the home screen's among them.
    screens::HomeViewController::registerLayoutClasses();
    screens::IntroViewController::registerLayoutClasses();
    screens::ForParentsViewController::registerLayoutClasses();
    bool ok = true;

    // The intro over a plain home screen, its corner page in place.
    auto home = std::make_shared<View>(window.bounds());
    home->setBackgroundColor(Color::rgba(0.85, 0.93, 1.0));
    window.addSubview(home);
    auto intro = std::dynamic_pointer_cast<screens::IntroViewController>(
        screens::BaseViewController().viewControllerWithStoryboardIdentifier("IntroViewController"));
    if (!intro)
        return false;
    intro->setSoundPlayer([](int) {});
    intro->view()->setFrame(home->bounds());
    home->addSubview(intro->view());
    runFor(1.6);
    if (const auto& corner = intro->xpromoBrowser()) {
        ok &= runUntilReal([&] { return !corner->bigURLRequest().url().empty(); });
        letPicturesArrive();
        runFor(1.0); // the corner slides in
        ok &= writeSnapshot(*home, out + "/intro-play.png");
        // The large page, as a touch held on the corner opens it.
        corner->onHoldFire();
        ok &= runUntilReal([&] { return !corner->bigBrowser()->isLoading(); });
        letPicturesArrive();
        runFor(1.0);
        ok &= writeSnapshot(*home, out + "/intro-more-apps.png");
        corner->closeFullBrowser(nullptr);
    }

    // Play: the title fades and the doors slide apart.
    intro->onPlay(intro->playButton().get());
    runFor(0.3 + 1.1);
    ok &= writeSnapshot(*home, out + "/intro-doors.png");
    runFor(2);
    home->removeFromSuperview();

    // The parents page, loaded and then with the maker's host out of reach.
    ok &= writeParentsPageSnapshot(window, base, out + "/intro-parents.png");
    ok &= writeParentsPageSnapshot(window, "http://127.0.0.1:9", out + "/intro-parents-offline.png");
    unsetenv("WT_CONFIG_StoreWebHost");
    return ok;
}
