// What each of the maker's pages does with a tapped link. The corner's small
// page takes no taps at all (a held touch opens the large page); on the large
// page a store link goes to the store application and the page stays, any
// other link loads in place (XPromoBrowserTest); on the parents page every
// link loads in place, the store's "All our apps" too, and where its host
// cannot be reached the page says so. The store's host here is "localhost",
// where nothing listens on the web's ports: the page fails at once, on this
// machine.
#include "MainLoopWait.h"
#include "MakerPagesServer.h"
#include "platform_ui/UiTestSupport.h"

#include "app/screens/BaseViewController.h"
#include "app/screens/ForParentsViewController.h"
#include "app/screens/HomeViewController.h"
#include "platform/audio/AudioSystem.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/WebView.h"

#include <algorithm>

namespace {

class TappedLinksTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
        screens::HomeViewController::registerLayoutClasses();
        window = makeWindow();
    }
    void TearDown() override {
        window.reset();
        UiTest::TearDown();
    }

    screenstest::MakerPagesServer server{"", "localhost"};
    std::shared_ptr<platform::ui::Window> window;
};

TEST_F(TappedLinksTest, TheParentsPageFollowsEveryLinkInPlaceAndSaysWhenOneCannotBeShown) {
    auto root = std::make_shared<platform::ui::ViewController>();
    auto navigation = std::make_shared<platform::ui::NavigationController>(root);
    window->setRootViewController(navigation);
    auto parents = std::dynamic_pointer_cast<screens::ForParentsViewController>(
        screens::BaseViewController().viewControllerWithStoryboardIdentifier("ForParentsViewController"));
    ASSERT_TRUE(parents);
    navigation->pushViewController(parents, false);
    auto web = parents->webView();
    ASSERT_TRUE(web);
    ASSERT_TRUE(screenstest::waitOnMainLoop([&] { return !web->isLoading(); }));
    ASSERT_FALSE(web->failure());
    const auto links = web->links();
    const std::string allApps = "https://localhost/developer/id7";
    ASSERT_NE(std::find(links.begin(), links.end(), allApps), links.end()) << "\"All our apps\" links into the store";

    // Loaded inside the page: no store application is asked, the parents page stays on screen.
    EXPECT_TRUE(web->followLink(allApps));
    EXPECT_EQ(web->request().url(), allApps);
    ASSERT_TRUE(screenstest::waitOnMainLoop([&] { return !web->isLoading(); }));
    EXPECT_TRUE(platform::ui::Application::shared().openedURLs().empty());
    EXPECT_EQ(navigation->topViewController(), parents.get());
    // Out of reach: the page's failure message is shown, with its button that tries again.
    EXPECT_TRUE(web->failure());

    // A link of the maker's own host loads in place as well.
    EXPECT_TRUE(web->followLink(server.url("/parents")));
    ASSERT_TRUE(screenstest::waitOnMainLoop([&] { return !web->isLoading(); }));
    EXPECT_FALSE(web->failure());
    EXPECT_EQ(web->request().url(), server.url("/parents"));
    EXPECT_TRUE(platform::ui::Application::shared().openedURLs().empty());
}

} // namespace
