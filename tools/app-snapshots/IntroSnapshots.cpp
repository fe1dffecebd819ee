
#include "Snapshots.h"

#include "app/screens/ForParentsViewController.h"
#include "app/screens/IntroViewController.h"
#include "app/screens/XPromoBrowser.h"
#include "platform/runloop/Deadline.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"

#include <cstdio>
#include <cstdlib>

using namespace platform::ui;

namespace {

// What the maker's pages say, shown without asking any host for them.
const char* kCornerPage =
    "<html><body><p>More fun!</p><applink href=\"/crosspromo2015\"></applink></body></html>";
const char* kParentsPage =
    "<html><body><h1>Dear parents</h1><p>This walkie-talkie talks over your home network only: "
    "nothing your child says leaves the room.</p><p>Two devices on the same network find each other "
    "by themselves. Voice messages are sent only when you type an address.</p></body></html>";

} // namespace

bool writeIntroSnapshots(Window& window, const std::string& out) {
    // Page loads go nowhere: the pages are put in place below.
    setenv("WT_CONFIG_MakerWebBaseURL", "http://127.0.0.1:9", 1);
    screens::IntroViewController::registerLayoutClasses();
    screens::ForParentsViewController::registerLayoutClasses();
    bool ok = true;

    // The intro over a plain home screen, once its title has come in.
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
        runFor(0.2); // the refused load
        corner->miniBrowser()->loadHTMLString(kCornerPage, corner->stringURL());
        corner->didFinishLoad(*corner->miniBrowser());
    }
    runFor(1.0);
    ok &= writeSnapshot(*home, out + "/intro-play.png");

    // Play: the title fades and the doors slide apart.
    intro->onPlay(intro->playButton().get());
    runFor(0.3 + 1.1);
    ok &= writeSnapshot(*home, out + "/intro-doors.png");
    runFor(2);
    home->removeFromSuperview();

    // The parents page.
    auto parents = std::dynamic_pointer_cast<screens::ForParentsViewController>(
        screens::BaseViewController().viewControllerWithStoryboardIdentifier("ForParentsViewController"));
    if (!parents)
        return false;
    window.addSubview(parents->view());
    parents->webView()->stopLoading();
    parents->webView()->loadHTMLString(kParentsPage, "http://127.0.0.1:9/parents");
    runFor(0.2);
    ok &= writeSnapshot(*parents->view(), out + "/intro-parents.png");
    parents->view()->removeFromSuperview();
    unsetenv("WT_CONFIG_MakerWebBaseURL");
    return ok;
}
