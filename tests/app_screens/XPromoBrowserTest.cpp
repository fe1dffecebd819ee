// The cross-promotion corner against the maker's pages served on 127.0.0.1:
// where it waits and rests, the page that brings it in, the hold that opens
// the large page, the store links, and taking it apart. Virtual clock; the
// pages travel over a real socket.
#include "MainLoopWait.h"
#include "MakerPagesServer.h"
#include "platform_ui/UiTestSupport.h"
#include "support/LogCapture.h"

#include "app/screens/MakerWebPages.h"
#include "app/screens/XPromoBrowser.h"
#include "app/services/LocalizationManager.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"

#include <algorithm>

using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Size;
using platform::ui::TouchPhase;
using screens::XPromoBrowser;

namespace {

// Gives each test a 320 by 568 container in a window and a page server of its own. The browser is
// not built in SetUp: a test calls makeCorner, then usually loadCorner, and only after a
// successful load and the slide does the panel lie where touch() can hold it.
class XPromoBrowserTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = makeWindow();
        screen = std::make_shared<platform::ui::View>(Rect{0, 0, 320, 568});
        window->addSubview(screen);
    }
    void TearDown() override {
        // The container holds the panel as a subview, so dropping the fixture's pointer alone
        // would not take it down. One test has already called cleanup itself, so a second call has
        // to be harmless.
        if (browser)
            browser->cleanup();
        browser.reset();
        UiTest::TearDown();
    }

    // The intro screen's corner: bottom right, coming from below.
    void makeCorner() {
        browser = XPromoBrowser::initWithPositionType(
            XPromoBrowser::kPositionBottomRight, XPromoBrowser::kAnimFromBelow, screen, screen->frame(),
            {0, 5, 0, 5}, {102, 131}, true, {88, 120}, {0, 4}, false, {310, 528},
            platform::ui::AffineTransform::scale(1.2));
    }
    // Loads the small page and waits for the web view's answer.
    bool loadCorner(const std::string& prefix = "") {
        // The prefix picks the set of pages the server answers with, such as "/nolink" or
        // "/broken", and so has to be in place before the load begins. The wait ends when loading
        // stops for either reason: a failed page also returns true, and only a timeout gives
        // false.
        server.usePrefix(prefix);
        browser->setStringURL(screens::MakerWebPages::crossPromotionURL());
        return screenstest::waitOnMainLoop([&] { return !browser->miniBrowser()->isLoading(); });
    }
    bool waitForLargePage() {
        // Not loading is also the state before a load has begun, so the page's text is asked for
        // as well; without it the wait could end too early.
        return screenstest::waitOnMainLoop([&] {
            return !browser->bigBrowser()->isLoading() && !browser->bigBrowser()->pageText().empty();
        });
    }
    // Follows the panel's current frame: (264, 497.5) while it rests in the corner, (160, 284)
    // once it has grown over the container.
    Point panelCenter() const { return browser->frame().center(); }
    // Every phase carries the same touch number, so a Began and a later Ended count as one finger.
    void touch(TouchPhase phase) { platform::ui::Application::shared().sendTouch(1, phase, panelCenter()); }
    bool contains(const std::shared_ptr<platform::ui::View>& view) const {
        return std::find(screen->subviews().begin(), screen->subviews().end(), view) !=
               screen->subviews().end();
    }

    screenstest::MakerPagesServer server;
    testsupport::LogCapture log;
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::View> screen;
    std::shared_ptr<XPromoBrowser> browser;
};

TEST(XPromoBrowserFrames, RestingAndStartFramesFollowTheTypes) {
    const Rect container{0, 0, 320, 568};
    const Size panel{102, 131};
    // The 7 is the top margin, and the two 5s are kept from the right and bottom edges. That gives
    // x = 320 - 102 - 5 = 213, and y = 7 at the top or 568 - 131 - 5 = 432 at the bottom.
    const screens::CGMargin margin{0, 5, 7, 5};
    EXPECT_EQ(XPromoBrowser::restingFrame(0, container, panel, margin), (Rect{213, 7, 102, 131}));
    const Rect bottom = XPromoBrowser::restingFrame(1, container, panel, margin);
    EXPECT_EQ(bottom, (Rect{213, 432, 102, 131}));
    // The container's origin is added to the result: 213 + 10 and 432 + 20.
    EXPECT_EQ(XPromoBrowser::restingFrame(1, {10, 20, 320, 568}, panel, margin), (Rect{223, 452, 102, 131}));
    EXPECT_EQ(XPromoBrowser::restingFrame(7, container, panel, margin), (Rect{213, 7, 102, 131}))
        << "an undefined corner rests at the top";

    // Type 1 starts directly above the container, at minus the panel's height. Types 2 and 3 start
    // a whole panel beyond the far edge: 568 + 131 = 699 and 320 + 102 = 422. With type 0 or an
    // undefined one the start is the resting frame itself, so there is no way to travel.
    struct Case {
        unsigned anim;
        Rect start;
    } cases[] = {
        {1, {213, -131, 102, 131}},
        {2, {213, 699, 102, 131}},
        {3, {422, 432, 102, 131}},
        {0, bottom},
        {9, bottom},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XPromoBrowser::startFrame(c.anim, bottom, container, panel), c.start)
            << "animation type " << c.anim;
}

TEST_F(XPromoBrowserTest, IsBuiltOutsideTheScreenWithItsHintAndCloseButtonOnTheContainer) {
    makeCorner();
    // The panel waits at its start frame while the resting frame is already worked out, so the
    // later slide only has to move from one to the other.
    EXPECT_EQ(browser->frame(), (Rect{213, 699, 102, 131}));
    EXPECT_EQ(browser->miniFrameF(), (Rect{213, 432, 102, 131}));
    EXPECT_TRUE(contains(browser));
    ASSERT_TRUE(browser->miniBackground());
    EXPECT_EQ(browser->miniBackground()->frame(), (Rect{0, 0, 102, 131}));
    ASSERT_TRUE(browser->miniBackgroundUpImage() && browser->miniBackgroundDownImage());
    // The caps keep 16 points at each edge unstretched, which lets one picture fill the 102 by 131
    // panel with its corners intact.
    EXPECT_TRUE(browser->miniBackgroundUpImage()->isResizable());
    EXPECT_EQ(browser->miniBackgroundUpImage()->capInsets(), (platform::ui::EdgeInsets{16, 16, 16, 16}));
    EXPECT_EQ(browser->miniBackgroundUpImage()->name(), "XPromoBG9Patch");
    EXPECT_EQ(browser->miniBackgroundDownImage()->name(), "XPromoBGDark9Patch");
    // The page is centred across the panel, (102 - 88) / 2 = 7, while the 4 from the offset counts
    // from the panel's top edge.
    EXPECT_EQ(browser->miniBrowser()->frame(), (Rect{7, 4, 88, 120}));
    // The web view covers the middle of the panel. If it took touches, a finger there would not
    // reach the panel, which times the hold.
    EXPECT_FALSE(browser->miniBrowser()->isUserInteractionEnabled());
    EXPECT_FALSE(browser->miniRibbon());
    // The background is centred in the container, (320 - 310) / 2 = 5 and (568 - 528) / 2 = 20,
    // and the page lies 15 points inside it on every side.
    EXPECT_EQ(browser->bigBrowserBg()->frame(), (Rect{5, 20, 310, 528}));
    EXPECT_EQ(browser->bigBrowser()->frame(), (Rect{20, 35, 280, 498}));
    EXPECT_TRUE(browser->bigBrowser()->isHidden() && browser->bigBrowserBg()->isHidden());

    const auto& hint = browser->holdSecondsImageView();
    ASSERT_TRUE(hint && hint->image());
    const Size size = hint->image()->size();
    // Bounds and centre are compared rather than the frame, because the hint is scaled by 1.2 and
    // a transform changes the frame but not these two.
    EXPECT_EQ(hint->bounds().size, size);
    // The hint's unscaled right edge stays 20 points left of the panel, and its middle 10 points
    // below the panel's middle. A picture 110 points wide has its centre at (138, 507.5).
    EXPECT_EQ(hint->center(), (Point{213 - size.width - 20 + size.width / 2, 432 + 65.5 + 10}));
    EXPECT_EQ(hint->transform(), platform::ui::AffineTransform::scale(1.2));
    EXPECT_TRUE(hint->isHidden());
    EXPECT_TRUE(contains(hint)) << "the hint lies on the container, beside the panel";

    const auto& close = browser->bigCloseButton();
    ASSERT_TRUE(close);
    // Works out to (252, 35): 15 points in from the right and top edges of the 310 by 528 page,
    // which is centred on (160, 284).
    EXPECT_EQ(close->frame(), (Rect{160 + 155 - 48 - 15, 284 - 264 + 15, 48, 48}));
    EXPECT_TRUE(close->isHidden());
    EXPECT_TRUE(contains(close));

    // Plain backgrounds at their own size, and the ribbon when asked.
    auto plain = XPromoBrowser::initWithPositionType(0, 1, screen, screen->frame(), {}, {120, 150}, false,
                                                     {88, 120}, {}, true, {300, 500}, {});
    EXPECT_EQ(plain->miniBackgroundUpImage()->name(), "XPromoBG");
    EXPECT_FALSE(plain->miniBackgroundUpImage()->isResizable());
    // Without the stretchable picture the background keeps the picture's own size, whatever panel
    // size was asked for.
    EXPECT_EQ(plain->miniBackground()->frame().size, plain->miniBackgroundUpImage()->size());
    ASSERT_TRUE(plain->miniRibbon());
    EXPECT_EQ(plain->miniRibbon()->image()->name(), "XPromoRibbon");
    // TearDown knows only the fixture's own browser, so a second one put on the same container is
    // taken away by hand.
    plain->cleanup();
}

TEST_F(XPromoBrowserTest, TheHintSpeaksTheChosenLanguageWhereItHasOne) {
    auto& languages = LocalizationManager::sharedInstance();
    languages.setLanguage("fr");
    const auto french = screens::holdHintImage();
    languages.setLanguage("ja");
    const auto japanese = screens::holdHintImage();
    // The language belongs to a shared instance that outlives the test. It is put back before the
    // first assertion, so a failure cannot leave Japanese set for the tests that follow.
    languages.resetLocalization();
    const auto plain = screens::holdHintImage();
    ASSERT_TRUE(french && japanese && plain);
    EXPECT_EQ(french->size(), (Size{180, 44})) << "the French folder has its own picture with words";
    EXPECT_EQ(japanese->size(), plain->size()) << "a folder without one gives the main bundle's";
    EXPECT_EQ(plain->size(), (Size{110, 44}));
}

TEST_F(XPromoBrowserTest, SlidesIntoItsCornerOnceTheSmallPageNamesALargePage) {
    makeCorner();
    ASSERT_TRUE(loadCorner());
    EXPECT_TRUE(log.contains("xpromo loading url: " + server.url("/crosspromo2015logo?app=0")));
    // The address was read out of the small page that has just loaded. Finding one there is what
    // sends the panel on its way.
    EXPECT_EQ(browser->bigURLRequest().url(), server.url("/crosspromo2015?from=corner"));
    EXPECT_FALSE(browser->miniBrowserContainer()->isHidden());
    EXPECT_EQ(browser->miniBrowser()->pageText(), "More fun\nHold me!");
    runFor(0.4);
    // The frame jumps to its final value as the animation starts, so the presentation layer has to
    // be asked where the panel is seen. It is still below its place after 0.4 seconds and has
    // arrived after 0.9.
    EXPECT_EQ(browser->frame(), browser->miniFrameF()) << "the model value is set at once";
    EXPECT_GT(browser->layer().presentation().frame().origin.y, browser->miniFrameF().origin.y)
        << "still sliding";
    runFor(0.5);
    EXPECT_EQ(browser->layer().presentation().frame(), browser->miniFrameF());

    // A large page named relative to the small one is found beside it.
    auto relative =
        XPromoBrowser::initWithPositionType(1, 2, screen, screen->frame(), {0, 5, 0, 5}, {102, 131}, true,
                                            {88, 120}, {0, 4}, false, {310, 528}, {});
    server.usePrefix("/relative");
    relative->setStringURL(screens::MakerWebPages::crossPromotionURL());
    ASSERT_TRUE(screenstest::waitOnMainLoop([&] { return !relative->miniBrowser()->isLoading(); }));
    EXPECT_EQ(relative->bigURLRequest().url(), server.url("/relative/crosspromo2015?from=corner"));
    relative->cleanup();
}

TEST_F(XPromoBrowserTest, APageWithoutALargePageOrAFailedPageKeepsThePanelAway) {
    makeCorner();
    ASSERT_TRUE(loadCorner("/nolink"));
    runFor(1);
    // This page loaded properly and merely names no large page, so the panel stays at its start
    // frame and no failure is logged. The broken page further down leaves the panel in the same
    // place but also hides the small page and logs the failure.
    EXPECT_EQ(browser->frame(), browser->miniFrameI());
    EXPECT_TRUE(browser->bigURLRequest().url().empty());
    EXPECT_FALSE(log.contains("loading xpromotion failed!"));

    ASSERT_TRUE(loadCorner("/broken"));
    runFor(1);
    EXPECT_EQ(browser->frame(), browser->miniFrameI());
    EXPECT_TRUE(browser->miniBrowserContainer()->isHidden());
    EXPECT_TRUE(log.contains("loading xpromotion failed!"));
}

TEST_F(XPromoBrowserTest, AShortHoldShowsTheHintAndAThreeSecondHoldOpensTheLargePage) {
    makeCorner();
    ASSERT_TRUE(loadCorner());
    runFor(1);
    const auto& background = browser->miniBackground();
    const auto& hint = browser->holdSecondsImageView();

    // Two seconds: the hint for 1.5 s, the touched background while held, no large page.
    touch(TouchPhase::Began);
    EXPECT_EQ(background->image(), browser->miniBackgroundDownImage());
    EXPECT_FALSE(hint->isHidden());
    // 1.4 and then 1.6 seconds lie on either side of the hint's 1.5. The finger stays down for 2.0
    // in all, which is short of the three that open the page.
    runFor(1.4);
    EXPECT_FALSE(hint->isHidden());
    runFor(0.2);
    EXPECT_TRUE(hint->isHidden());
    runFor(0.4);
    touch(TouchPhase::Ended);
    EXPECT_EQ(background->image(), browser->miniBackgroundUpImage());
    // Runs well past the moment when the three seconds would have been up, to show that the
    // release stopped the hold.
    runFor(2);
    EXPECT_FALSE(browser->isBigOpen());
    EXPECT_EQ(browser->frame(), browser->miniFrameF());

    // Three seconds: the large page opens while the finger is still down.
    touch(TouchPhase::Began);
    // 2.9 seconds must not open the page and 3.1 must, with no release in between.
    runFor(2.9);
    EXPECT_FALSE(browser->isBigOpen());
    runFor(0.2);
    EXPECT_TRUE(browser->isBigOpen());
    EXPECT_TRUE(browser->miniBrowserContainer()->isHidden());
    EXPECT_TRUE(hint->isHidden());
    // The panel itself grows over the whole container and carries the large page; no second view
    // is put up for it.
    EXPECT_EQ(browser->frame(), (Rect{0, 0, 320, 568}));
    EXPECT_FALSE(browser->bigBrowserBg()->isHidden());
    EXPECT_TRUE(browser->bigCloseButton()->isHidden()) << "the close button waits for the frame to grow";
    EXPECT_EQ(background->image(), browser->miniBackgroundUpImage());
    touch(TouchPhase::Ended); // the release only passes on
    // Gives the opening time to finish. Only then are the dimmed background, the page at full size
    // and the close button in place.
    runFor(0.6);
    EXPECT_EQ(browser->backgroundColor(), platform::ui::Color::rgba(0, 0, 0, 0.8));
    EXPECT_TRUE(browser->bigBrowserBg()->transform().isIdentity());
    EXPECT_FALSE(browser->bigCloseButton()->isHidden());
    EXPECT_FALSE(browser->bigBrowser()->isHidden());
    ASSERT_TRUE(waitForLargePage());
    EXPECT_EQ(browser->bigBrowser()->request().url(), server.url("/crosspromo2015?from=corner"));
    EXPECT_NE(browser->bigBrowser()->pageText().find("More apps for curious kids"), std::string::npos);

    // A touch on the open page starts no hold.
    touch(TouchPhase::Began);
    // A hold timed while the page is open would fire onto a page that is already there.
    EXPECT_FALSE(browser->timer());
    touch(TouchPhase::Ended);

    // Closing returns the panel to its corner with the idle background.
    tapAt(browser->bigCloseButton()->frame().center());
    EXPECT_FALSE(browser->isBigOpen());
    EXPECT_EQ(browser->frame(), browser->miniFrameF());
    EXPECT_EQ(browser->backgroundColor(), platform::ui::Color::clear());
    EXPECT_TRUE(browser->bigCloseButton()->isHidden());
    EXPECT_TRUE(browser->bigBrowser()->isHidden() && browser->bigBrowserBg()->isHidden());
    EXPECT_FALSE(browser->miniBrowserContainer()->isHidden());
    EXPECT_EQ(background->image(), browser->miniBackgroundUpImage());
}

// Holds a millisecond under the length that opens the page, exactly that
// long, and a millisecond over; each released, and the page closed again.
TEST_F(XPromoBrowserTest, AHoldOpensThePageFromExactlyItsLength) {
    makeCorner();
    ASSERT_TRUE(loadCorner());
    runFor(1);
    struct Case {
        double held;
        bool opens;
    };
    // The middle row fixes the boundary: a release at exactly the hold's length still finds the
    // page open, so the timer has to fire at its due time and not after it.
    const Case cases[] = {{XPromoBrowser::kHoldSeconds - 0.001, false},
                          {XPromoBrowser::kHoldSeconds, true},
                          {XPromoBrowser::kHoldSeconds + 0.001, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        touch(TouchPhase::Began);
        runFor(c.held);
        touch(TouchPhase::Ended);
        EXPECT_EQ(browser->isBigOpen(), c.opens);
        // No timer may be left in either case, whether the release stopped it or it fired. The
        // further full hold below would bring out one that was.
        EXPECT_FALSE(browser->timer());
        EXPECT_EQ(browser->miniBackground()->image(), browser->miniBackgroundUpImage());
        runFor(XPromoBrowser::kHoldSeconds); // nothing left to fire
        EXPECT_EQ(browser->isBigOpen(), c.opens);
        if (browser->isBigOpen()) tapAt(browser->bigCloseButton()->frame().center());
        // The next case has to start from the resting corner, so the test stops here rather than
        // measure a hold on an open page.
        ASSERT_FALSE(browser->isBigOpen());
    }
}

TEST_F(XPromoBrowserTest, StoreLinksGoToTheStoreApplicationAndThePageStays) {
    makeCorner();
    ASSERT_TRUE(loadCorner());
    // Calls what a completed hold calls, which saves this test the slide and the three seconds.
    browser->onHoldFire();
    ASSERT_TRUE(waitForLargePage());
    const auto links = browser->bigBrowser()->links();
    // An assertion, because the test goes on to read the links at positions 0 and 3.
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[0], "http://store.test/app/drum-jungle/id100?from=corner");

    auto& application = platform::ui::Application::shared();
    // False means that the web view does not go to the address. The link went to the application
    // instead, with only its scheme exchanged and its path and query kept.
    EXPECT_FALSE(browser->bigBrowser()->followLink(links[0]));
    EXPECT_EQ(application.openedURLs(),
              std::vector<std::string>{"store-apps://store.test/app/drum-jungle/id100?from=corner"});
    EXPECT_FALSE(browser->bigBrowser()->isLoading());
    EXPECT_EQ(browser->bigBrowser()->request().url(), server.url("/crosspromo2015?from=corner"));

    // Any other link loads in place.
    EXPECT_TRUE(browser->bigBrowser()->followLink(links[3]));
    ASSERT_TRUE(screenstest::waitOnMainLoop([&] { return !browser->bigBrowser()->isLoading(); }));
    EXPECT_EQ(browser->bigBrowser()->request().url(), server.url("/parents"));
    // Still the one store address from before: the ordinary link was not handed to the application
    // as well.
    EXPECT_EQ(application.openedURLs().size(), 1u);
}

TEST(MakerWebPages, OnlyLinksIntoTheStoreBecomeStoreApplicationAddresses) {
    // An empty expectation means the link stays in the web view. The host must be the store's or
    // end in a dot and the store's, so apps.store.test passes and mystore.test does not. Letter
    // case is ignored in the comparison but kept in the result, and schemes other than http and
    // https are refused.
    struct Case {
        const char* address;
        std::optional<std::string> expected;
    } cases[] = {
        {"http://store.test/app/id1?from=corner", "store-apps://store.test/app/id1?from=corner"},
        {"https://store.test/app/id1", "store-apps://store.test/app/id1"},
        {"HTTPS://Store.Test/app", "store-apps://Store.Test/app"},
        {"http://apps.store.test/x", "store-apps://apps.store.test/x"},
        // What the address carries after its scheme is handed over unchanged.
        {"http://store.test/app?back=http%3A%2F%2Fmaker.test%2Fhttp",
         "store-apps://store.test/app?back=http%3A%2F%2Fmaker.test%2Fhttp"},
        // Mentioning the store is not being the store.
        {"http://maker.test/?next=store.test", std::nullopt},
        {"http://store.test.maker.test/", std::nullopt},
        {"http://mystore.test/", std::nullopt},
        {"ftp://store.test/app", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(screens::MakerWebPages::storeApplicationURL(c.address, "store.test"), c.expected)
            << c.address;
    EXPECT_EQ(screens::MakerWebPages::storeApplicationURL("http://store.test/", ""), std::nullopt);
}

TEST_F(XPromoBrowserTest, CleanupTakesEverythingAwayAndStopsAHold) {
    makeCorner();
    ASSERT_TRUE(loadCorner());
    runFor(1);
    touch(TouchPhase::Began);
    // Both views are copied out as shared pointers before the cleanup, so they can still be looked
    // for on the container afterwards.
    const auto hint = browser->holdSecondsImageView();
    const auto close = browser->bigCloseButton();
    browser->cleanup();
    EXPECT_FALSE(contains(browser));
    EXPECT_FALSE(contains(hint));
    EXPECT_FALSE(contains(close));
    EXPECT_TRUE(browser->subviews().empty());
    EXPECT_FALSE(browser->miniBrowser() || browser->bigBrowser() || browser->miniBrowserContainer());
    EXPECT_FALSE(browser->containerView());
    EXPECT_FALSE(browser->timer());
    // Longer than a full hold, so a timer that survived the cleanup would fire here on a panel
    // already taken apart.
    runFor(4);
    EXPECT_FALSE(browser->isBigOpen());
    // Lifts the finger pressed before the cleanup. The shared application would otherwise keep a
    // touch down, and a release whose view has gone must do no harm.
    touch(TouchPhase::Ended);
}

} // namespace
