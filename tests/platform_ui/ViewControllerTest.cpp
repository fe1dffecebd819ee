// View controllers: appearance, the appearance hook, presentation and navigation.

#include "UiTestSupport.h"

#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/StoreProductViewController.h"
#include "platform/ui/Transaction.h"

#include <thread>

using namespace platform::ui;

namespace {

// Records lifecycle callbacks as strings in one list, so that a test can compare the exact order
// in which controllers load, appear and disappear. Screen writes through this pointer, which is
// set only between SetUp() and TearDown(), and the fixture's appearance observer adds its entries
// to the same list, showing where the hook falls among the callbacks. Animated transitions are
// finished by running the virtual clock. The last test checks instead that calls from other
// threads end the process.
std::vector<std::string>* journal = nullptr;

// The overrides do not call ViewController's own, yet "hook Screen" is expected after a push, so
// the observer must not depend on a controller calling its base.
class Screen : public ViewController {
public:
    explicit Screen(std::string name) : name_(std::move(name)) {}
    void viewDidLoad() override { log("load"); }
    void viewWillAppear(bool) override { log("will appear"); }
    void viewDidAppear(bool) override { log("did appear"); }
    void viewWillDisappear(bool) override { log("will disappear"); }
    void viewDidDisappear(bool) override { log("did disappear"); }

private:
    void log(const std::string& what) {
        if (journal) journal->push_back(name_ + " " + what);
    }
    std::string name_;
};

// Overrides the callback and calls its base, as screens do.
class HomeViewController : public Screen {
public:
    HomeViewController() : Screen("home") {}
    void viewDidAppear(bool animated) override {
        ++appearances;
        Screen::viewDidAppear(animated);
    }
    int appearances = 0;
};

class ViewControllerTest : public uitest::UiTest {
protected:
    std::vector<std::string> log;
    std::shared_ptr<Window> window = makeWindow();
    int hook = 0;

    void SetUp() override {
        UiTest::SetUp();
        journal = &log;
        // Observers are registered on the class and this one captures the fixture, so it has to be
        // removed, by the number kept in `hook`, before the fixture goes.
        hook = ViewController::addAppearanceObserver([this](ViewController& controller, Appearance appearance, bool) {
            if (appearance == Appearance::DidAppear) log.push_back("hook " + controller.className());
        });
    }
    void TearDown() override {
        // Observer and journal go first, so that whatever the reset in UiTest::TearDown() causes
        // is not written to the list.
        ViewController::removeAppearanceObserver(hook);
        journal = nullptr;
        UiTest::TearDown();
    }
};

TEST_F(ViewControllerTest, RootControllerAppearsAndTheHookHearsItOnce) {
    auto home = std::make_shared<HomeViewController>();
    window->setRootViewController(home);
    EXPECT_EQ(log, (std::vector<std::string>{"home load", "home will appear", "home did appear", "hook HomeViewController"}));
    EXPECT_EQ(home->appearances, 1);
    EXPECT_EQ(home->view()->frame(), window->bounds());
    EXPECT_EQ(home->view()->superview(), window.get());
}

TEST_F(ViewControllerTest, NavigationPushAndPop) {
    auto home = std::make_shared<HomeViewController>();
    auto navigation = std::make_shared<NavigationController>(home);
    window->setRootViewController(navigation);
    EXPECT_EQ(navigation->topViewController(), home.get());
    EXPECT_EQ(home->navigationController(), navigation.get());
    log.clear();

    auto parents = std::make_shared<Screen>("parents");
    navigation->pushViewController(parents, true);
    EXPECT_EQ(parents->view()->transform().tx, 0) << "the model is in place at once";
    EXPECT_EQ(parents->view()->layer().presentation().transform.tx, 320) << "the picture enters from the right";
    runFor(0.2);
    // The slide is still under way after 0.2 seconds and over by 0.4, when the callbacks are
    // compared.
    EXPECT_NE(parents->view()->layer().presentation().transform.tx, 0);
    runFor(0.2);
    EXPECT_EQ(log, (std::vector<std::string>{"parents load", "home will disappear", "parents will appear",
                                             "home did disappear", "parents did appear", "hook Screen"}));
    // Only the view is taken out of the hierarchy: the covered controller stays on the stack, and
    // the pop below shows it again without a second load.
    EXPECT_EQ(home->view()->superview(), nullptr);
    EXPECT_EQ(navigation->viewControllers().size(), 2u);

    log.clear();
    EXPECT_EQ(navigation->popViewController(false), parents);
    // Compared without running the loop: a pop that is not animated delivers all its callbacks
    // before it returns.
    EXPECT_EQ(log, (std::vector<std::string>{"parents will disappear", "home will appear", "parents did disappear",
                                             "home did appear", "hook HomeViewController"}));
    EXPECT_EQ(navigation->topViewController(), home.get());
    EXPECT_EQ(parents->view()->superview(), nullptr);
    EXPECT_EQ(navigation->popViewController(false), nullptr) << "the root stays";
}

TEST_F(ViewControllerTest, PresentAndDismissWithCompletions) {
    auto home = std::make_shared<HomeViewController>();
    window->setRootViewController(home);
    log.clear();
    auto modal = std::make_shared<Screen>("store");
    bool presented = false, dismissed = false;
    home->presentViewController(modal, true, [&] { presented = true; });
    EXPECT_EQ(home->presentedViewController(), modal);
    EXPECT_EQ(modal->presentingViewController(), home.get());
    // The two controllers are linked at once, but the completion waits for the animation, which is
    // over within 0.31 seconds.
    EXPECT_FALSE(presented);
    runFor(0.31);
    EXPECT_TRUE(presented);
    EXPECT_EQ(modal->view()->superview(), window.get());
    modal->dismissViewController(false, [&] { dismissed = true; });
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(home->presentedViewController(), nullptr);
    EXPECT_EQ(modal->view()->superview(), nullptr);
    // There is no entry for home: a presented controller covers it without sending it disappearing
    // or appearing callbacks.
    EXPECT_EQ(log, (std::vector<std::string>{"store load", "store will appear", "store did appear", "hook Screen",
                                             "store will disappear", "store did disappear"}));
}

// Controllers, transactions and the application promise the main thread: a
// call from another thread is caught, naming the object, the method and both threads.
TEST_F(ViewControllerTest, CallsOffTheMainThreadAreCaught) {
#if !WT_SEQUENCE_CHECKS
    // Without the checks the calls would return normally and each EXPECT_DEATH would fail.
    GTEST_SKIP() << "the checks are compiled out of release builds";
#endif
    // This style runs the test binary again for each death statement instead of carrying on from a
    // bare fork, which matters because the statements start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto controller = std::make_shared<ViewController>();
    EXPECT_DEATH(std::thread([&] { controller->view(); }).join(),
                 "ViewController::view called on thread .* but ViewController belongs to thread");
    EXPECT_DEATH(std::thread([] { Transaction::begin(); }).join(), "Transaction::begin called on thread .* but Transaction");
    EXPECT_DEATH(std::thread([] { Application::shared().windows(); }).join(),
                 "Application::windows called on thread .* but Application");
    // The setters the headers define inline, and the store and mail screens.
    EXPECT_DEATH(std::thread([] { Application::shared().setNetworkActivityIndicatorVisible(true); }).join(),
                 "Application::setNetworkActivityIndicatorVisible called on thread .* but Application");
    EXPECT_DEATH(std::thread([&] { controller->setTitle("elsewhere"); }).join(),
                 "ViewController::setTitle called on thread .* but ViewController");
    auto mail = std::make_shared<MailComposeViewController>();
    EXPECT_DEATH(std::thread([&] { mail->setSubject("elsewhere"); }).join(),
                 "MailComposeViewController::setSubject called on thread .* but MailComposeViewController");
    auto store = std::make_shared<StoreProductViewController>();
    EXPECT_DEATH(std::thread([&] { store->finish(); }).join(),
                 "StoreProductViewController::finish called on thread .* but StoreProductViewController");
    // Each death happened in a child process, so the controller and the mail screen here are
    // untouched by the calls above.
    EXPECT_TRUE(controller->view()) << "on its own thread";
    mail->setSubject("here");
    EXPECT_EQ(mail->message().subject, "here");
}

} // namespace
