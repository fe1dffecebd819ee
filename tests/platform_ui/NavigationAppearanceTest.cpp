// A navigation controller shown in a window or taken away: its top
// controller appears and disappears with it, once per change.
#include "UiTestSupport.h"

#include "platform/ui/NavigationController.h"

using namespace platform::ui;

namespace {

// Writes each appearance callback as "name event" into a log that several pages share, so a test
// can compare the order of calls across controllers as well as their number.
class Page : public ViewController {
public:
    explicit Page(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void viewWillAppear(bool) override { log_.push_back(name_ + " will appear"); }
    void viewDidAppear(bool) override { log_.push_back(name_ + " did appear"); }
    void viewWillDisappear(bool) override { log_.push_back(name_ + " will disappear"); }
    void viewDidDisappear(bool) override { log_.push_back(name_ + " did disappear"); }

private:
    std::string name_;
    // Held by reference: the vector must outlive every page that writes to it, which is why the
    // test declares it before the pages.
    std::vector<std::string>& log_;
};

class NavigationAppearanceTest : public uitest::UiTest {};

TEST_F(NavigationAppearanceTest, TheTopControllerAppearsAndDisappearsWithItsNavigation) {
    std::vector<std::string> log;
    auto home = std::make_shared<Page>("home", log);
    auto parents = std::make_shared<Page>("parents", log);
    auto navigation = std::make_shared<NavigationController>(home);
    auto window = makeWindow();
    window->setRootViewController(navigation);
    EXPECT_EQ(log, (std::vector<std::string>{"home will appear", "home did appear"}));

    log.clear();
    navigation->pushViewController(parents, false);
    // The whole vector is compared, so the order counts: both "will" calls come before either
    // "did", and the page leaving precedes the page arriving in each pair.
    EXPECT_EQ(log, (std::vector<std::string>{"home will disappear", "parents will appear",
                                             "home did disappear", "parents did appear"}));

    // Covered by a presented screen: only the top one goes.
    log.clear();
    navigation->presentViewController(std::make_shared<ViewController>(), false);
    runFor(0.5);
    navigation->dismissViewController(false);
    runFor(0.5);
    // rfind with position 0 matches only at the start of a line, so this rejects any callback of
    // the covered home page while leaving those of parents unchecked.
    for (const auto& line : log)
        EXPECT_EQ(line.rfind("home", 0), std::string::npos) << line;

    log.clear();
    window->setRootViewController(nullptr);
    // The navigation has already left the window, so telling it again to disappear must add
    // nothing: the log has to hold one pair, not two.
    navigation->beginAppearanceTransition(false, false);
    navigation->endAppearanceTransition();
    EXPECT_EQ(log, (std::vector<std::string>{"parents will disappear", "parents did disappear"}));
}

} // namespace
