// Automatic screen events from real view controllers: the UI layer's
// appearance hook pushes them into the data layer, once per appearance.

#include "platform_ui/UiTestSupport.h"

#include "TagManager/Container/TAGAutoEventTracking.h"
#include "TagManager/DataLayer/TAGDataLayer.h"
#include "TagManager/UI/TAGScreenEventHook.h"
#include "platform/ui/NavigationController.h"

using namespace platform::ui;
using platform::Value;

namespace {

// Has both a title and a class name, so a test can check that each reaches its own key in the data
// layer.
class HomeViewController : public ViewController {
public:
    HomeViewController() { setTitle("Home"); }
    std::string className() const override { return "HomeViewController"; }
    // Overridden without telling anybody: the hook still hears the appearance.
    void viewDidAppear(bool) override { ++appearances; }
    int appearances = 0;
};

// Sets no title; the tests tell it from the home screen by class name alone.
class ParentsViewController : public ViewController {
public:
    std::string className() const override { return "ParentsViewController"; }
};

class ScreenEventHookTest : public uitest::UiTest {
protected:
    // gtest builds a new fixture for each test, so this runs again each time.
    std::shared_ptr<TAGDataLayer> dataLayer = TAGDataLayer::create();
    void SetUp() override {
        UiTest::SetUp();
        TAGScreenEventHook::install();
        TAGScreenEventHook::install(); // twice is once
        TAGAutoEventTracking::setDataLayer(dataLayer);
    }
    void TearDown() override {
        // The mask and the data layer are set through static calls and would outlast the fixture.
        // The mask goes to 0 first, so tracking is already off when the layer is taken away, and
        // both happen before the UI is torn down.
        TAGAutoEventTracking::setEventMask(0);
        TAGAutoEventTracking::setDataLayer(nullptr);
        UiTest::TearDown();
    }
};

TEST_F(ScreenEventHookTest, AppearancesOfRealControllersReachTheDataLayer) {
    TAGAutoEventTracking::setEventMask(TAGAutoEventTracking::kAppearanceBit | TAGAutoEventTracking::kDisappearanceBit);
    auto window = makeWindow();
    auto home = std::make_shared<HomeViewController>();
    window->setRootViewController(home);
    // The override never calls the base class, so the events read below can't depend on the base
    // viewDidAppear running.
    EXPECT_EQ(home->appearances, 1);
    EXPECT_EQ(dataLayer->get("event"), Value("tm.activity_started"));
    EXPECT_EQ(dataLayer->get("tm.activity_screen_name"), Value("Home"));
    EXPECT_EQ(dataLayer->get("tm.activity_class_name"), Value("HomeViewController"));
}

TEST_F(ScreenEventHookTest, NavigationPushesAndPopsAreScreenEvents) {
    TAGAutoEventTracking::setEventMask(TAGAutoEventTracking::kAppearanceBit | TAGAutoEventTracking::kDisappearanceBit);
    auto window = makeWindow();
    auto navigation = std::make_shared<NavigationController>(std::make_shared<HomeViewController>());
    window->setRootViewController(navigation);
    navigation->pushViewController(std::make_shared<ParentsViewController>(), false);
    // Both bits are on, so the started event must be the last one pushed, after anything reported
    // for the screen being covered.
    EXPECT_EQ(dataLayer->get("event"), Value("tm.activity_started"));
    EXPECT_EQ(dataLayer->get("tm.activity_class_name"), Value("ParentsViewController"));
    navigation->popViewController(false);
    // This already held before the pop; the class name below is what proves the home screen was
    // reported a second time.
    EXPECT_EQ(dataLayer->get("event"), Value("tm.activity_started"));
    EXPECT_EQ(dataLayer->get("tm.activity_class_name"), Value("HomeViewController"));
}

TEST_F(ScreenEventHookTest, TheMaskStillDecides) {
    TAGAutoEventTracking::setEventMask(0);
    auto window = makeWindow();
    window->setRootViewController(std::make_shared<HomeViewController>());
    // Same steps as the first test with only the mask changed, so a nil event means the mask held
    // it back.
    EXPECT_TRUE(dataLayer->get("event").isNil());
}

} // namespace
