#include "HudTestSupport.h"

#include "hud/OVIndefiniteAnimatedView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Font.h"
#include "platform/ui/Renderer.h"
#include "support/OtherThread.h"

#include <cmath>
#include <thread>

using namespace platform::ui;
using hudtest::NotificationRecorder;

namespace {
class OVProgressHUDTest : public hudtest::HudTest {};

constexpr const char* kWillAppear = "OVProgressHUDWillAppearNotification";
constexpr const char* kDidAppear = "OVProgressHUDDidAppearNotification";
constexpr const char* kWillDisappear = "OVProgressHUDWillDisappearNotification";
constexpr const char* kDidDisappear = "OVProgressHUDDidDisappearNotification";
} // namespace

TEST_F(OVProgressHUDTest, DisplayDurationGrowsWithTheTextInUtf16Units) {
    struct Row {
        std::optional<std::string> status;
        double seconds;
    } rows[] = {
        {std::nullopt, 0.5}, {"", 0.5}, {"0123456789", 1.1}, {std::string(74, 'x'), 4.94}, {std::string(75, 'x'), 5.0}, {std::string(76, 'x'), 5.0}, {std::string(100, 'x'), 5.0},
        {"\xF0\x9F\x98\x80", 0.62}, // one character outside the basic plane: two units
        {"\xC3\xA9t\xC3\xA9", 0.68}, // three characters of two, one and two bytes: three units
    };
    for (const auto& row : rows) EXPECT_NEAR(OVProgressHUD::displayDurationForString(row.status), row.seconds, 1e-9) << row.status.value_or("(nil)");
}

// The application's road: a success with a status while hidden.
TEST_F(OVProgressHUDTest, SuccessShowsTheTintedPictureAndDismissesAfterItsDuration) {
    NotificationRecorder recorder;
    OVProgressHUD::showSuccessWithStatus(std::string("Sent!")); // 0.5 + 5 × 0.06 = 0.8 s
    EXPECT_TRUE(OVProgressHUD::isVisible());
    auto& hud = this->hud();
    ASSERT_TRUE(hud.overlayViewIfMade());
    EXPECT_EQ(hud.overlayViewIfMade()->superview(), window.get());
    EXPECT_EQ(hud.superview(), hud.overlayViewIfMade().get());
    ASSERT_TRUE(hud.imageViewIfMade());
    ASSERT_TRUE(hud.imageViewIfMade()->image());
    EXPECT_EQ(hud.imageViewIfMade()->image()->renderingMode(), Image::RenderingMode::AlwaysTemplate);
    EXPECT_FALSE(hud.spinnerIfMade() && hud.spinnerIfMade()->superview()); // the spinner made way for the picture
    EXPECT_EQ(hud.stringLabelIfMade()->text(), "Sent!");
    EXPECT_EQ(hud.activityCount(), 1u);
    ASSERT_TRUE(hud.fadeOutTimer());
    EXPECT_EQ(hud.accessibilityLabel(), "Sent!");
    EXPECT_EQ(hud.accessibilityElement(), hud.hudViewIfMade().get());

    runUntil(0.7);
    EXPECT_TRUE(OVProgressHUD::isVisible());
    runUntil(2);
    EXPECT_FALSE(OVProgressHUD::isVisible());
    EXPECT_FALSE(hud.overlayViewIfMade());
    EXPECT_FALSE(hud.hudViewIfMade());
    EXPECT_FALSE(hud.superview());
    EXPECT_TRUE(window->subviews().empty());
    EXPECT_EQ(hud.activityCount(), 0u);

    const std::vector<std::string> expected = {kWillAppear, kDidAppear, kWillDisappear, kDidDisappear};
    ASSERT_EQ(recorder.names(), expected);
    EXPECT_NEAR(recorder.entries[1].at - start, 0.15, 0.01);
    EXPECT_NEAR(recorder.entries[2].at - start, 0.8, 0.01);
    EXPECT_NEAR(recorder.entries[3].at - start, 0.95, 0.01);
    // The overlay first appeared with the spinner and no text, then took the status.
    EXPECT_EQ(recorder.entries[0].status, "");
    for (size_t i = 1; i < recorder.entries.size(); ++i) EXPECT_EQ(recorder.entries[i].status, "Sent!") << recorder.entries[i].name;
    const auto& said = Application::shared().announcements();
    EXPECT_NE(std::find(said.begin(), said.end(), "Sent!"), said.end());
}

TEST_F(OVProgressHUDTest, ActivitiesArePoppedUntilTheLastDismisses) {
    NotificationRecorder recorder;
    OVProgressHUD::show();
    OVProgressHUD::show();
    EXPECT_EQ(hud().activityCount(), 2u);
    runFor(0.5);
    OVProgressHUD::popActivity();
    runFor(0.5);
    EXPECT_TRUE(OVProgressHUD::isVisible());
    OVProgressHUD::popActivity();
    runFor(0.5);
    EXPECT_FALSE(OVProgressHUD::isVisible());
    // The second show while visible posted nothing.
    const std::vector<std::string> expected = {kWillAppear, kDidAppear, kWillDisappear, kDidDisappear};
    EXPECT_EQ(recorder.names(), expected);
    EXPECT_EQ(recorder.entries[0].status, ""); // no text: nil user information

    // A ring counts as an activity only when it starts at 0; a pop at 0 dismisses.
    OVProgressHUD::showProgress(0.5);
    EXPECT_EQ(hud().activityCount(), 0u);
    ASSERT_TRUE(hud().ringLayerIfMade());
    EXPECT_DOUBLE_EQ(hud().ringLayerIfMade()->strokeEnd(), 0.5);
    OVProgressHUD::showProgress(0);
    EXPECT_EQ(hud().activityCount(), 1u);
    runFor(0.5);
    OVProgressHUD::popActivity();
    runFor(0.5);
    EXPECT_FALSE(OVProgressHUD::isVisible());
    OVProgressHUD::showProgress(0.3);
    runFor(0.5);
    OVProgressHUD::popActivity();
    runFor(0.5);
    EXPECT_FALSE(OVProgressHUD::isVisible());
}

// A fraction that is no number shows the spinner (and counts), never a ring.
TEST_F(OVProgressHUDTest, AProgressThatIsNoNumberShowsTheSpinner) {
    OVProgressHUD::showProgress(std::nanf(""));
    EXPECT_EQ(hud().progress(), -1);
    EXPECT_EQ(hud().activityCount(), 1u);
    ASSERT_TRUE(hud().spinnerIfMade());
    EXPECT_TRUE(hud().spinnerIfMade()->superview());
    EXPECT_FALSE(hud().ringLayerIfMade());
    OVProgressHUD::showProgress(7);
    EXPECT_DOUBLE_EQ(hud().ringLayerIfMade()->strokeEnd(), 1); // held to the ring
}

TEST_F(OVProgressHUDTest, LayoutOfTheBox) {
    const Font font = Font::system(15);
    const Size oneLine = measureText("Loading", font, 200);

    OVProgressHUD::showWithStatus(std::string("Loading"));
    auto box = hud().hudViewIfMade();
    ASSERT_TRUE(box);
    // A short line under a spinner: 124 wide, the text plus 80 high, the text at 68.
    EXPECT_EQ(box->bounds().width(), 124);
    EXPECT_EQ(box->bounds().height(), std::ceil(oneLine.height) + 80);
    EXPECT_EQ(hud().stringLabelIfMade()->frame().minY(), 68);
    EXPECT_EQ(hud().spinnerIfMade()->radius(), 18);
    EXPECT_EQ(hud().spinnerIfMade()->center(), (Point{62, 36}));
    // Centred across the screen, 45 % down.
    EXPECT_EQ(box->center(), (Point{160, std::floor(568 * 0.45)}));

    // Without text: a 100-point square with the spinner of radius 24 in its middle.
    OVProgressHUD::setStatus(std::nullopt);
    EXPECT_EQ(box->bounds().size, (Size{100, 100}));
    EXPECT_EQ(hud().spinnerIfMade()->radius(), 24);
    EXPECT_EQ(hud().spinnerIfMade()->center(), (Point{50, 50}));

    // A long text wraps within 200 points; the box grows with it.
    const std::string longText = "A much longer status that certainly needs more than one line of text to fit";
    const Size wrapped = measureText(longText, font, 200);
    OVProgressHUD::setStatus(longText);
    EXPECT_EQ(box->bounds().width(), 2 * std::ceil(wrapped.width / 2) + 24);
    EXPECT_EQ(box->bounds().height(), std::ceil(wrapped.height) + 80);
    EXPECT_EQ(hud().stringLabelIfMade()->frame().minX(), 12);

    // The offset moves the box.
    OVProgressHUD::setOffsetFromCenter({10, -20});
    OVProgressHUD::show();
    EXPECT_EQ(box->center(), (Point{170, std::floor(568 * 0.45) - 20}));
}

// Mask type 1 lets taps through to the application; 2 catches them and reports.
TEST_F(OVProgressHUDTest, TouchesPassOrAreCaughtByMaskType) {
    auto button = std::make_shared<Button>(Rect(0, 0, 320, 568));
    int presses = 0;
    button->addAction(ControlEvent::TouchDown, [&](Control&) { ++presses; });
    window->addSubview(button);

    OVProgressHUD::showWithMaskType(OVProgressHUDMaskType::None);
    runFor(0.3);
    NotificationRecorder recorder;
    const auto tap = [](Point at) {
        Application::shared().sendTouch(1, TouchPhase::Began, at);
        Application::shared().sendTouch(1, TouchPhase::Ended, at);
    };
    tap({20, 20});
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(recorder.entries.empty());

    OVProgressHUD::showWithMaskType(OVProgressHUDMaskType::Clear);
    EXPECT_EQ(hud().accessibilityElement(), &hud());
    tap({20, 20});
    EXPECT_EQ(presses, 1);
    tap(hud().hudViewIfMade()->center());
    EXPECT_EQ(presses, 1);
    const std::vector<std::string> expected = {"OVProgressHUDDidReceiveTouchEventNotification", "OVProgressHUDDidReceiveTouchEventNotification",
                                               "OVProgressHUDDidTouchDownInsideNotification"};
    EXPECT_EQ(recorder.names(), expected);
}

TEST_F(OVProgressHUDTest, AKeyboardMovesTheBoxUpAnimated) {
    OVProgressHUD::showWithStatus(std::string("Wait"));
    runFor(0.3);
    auto box = hud().hudViewIfMade();
    const double before = box->center().y;
    platform::NotificationCenter::defaultCenter().post(
        Application::kKeyboardWillShowNotification, nullptr,
        platform::Value::makeDictionary({{Application::kKeyboardFrameEndKey, platform::Value::makeArray({0.0, 352.0, 320.0, 216.0})},
                                         {"KeyboardAnimationDuration", 0.3}}));
    const double expected = std::floor((568 + 2 * 20 - 216) * 0.45);
    EXPECT_EQ(box->center().y, expected);                      // the model moves at once
    EXPECT_NEAR(box->layer().presentation().position.y, before, 1); // the picture follows
    runFor(0.15);
    const double halfway = box->layer().presentation().position.y;
    EXPECT_LT(halfway, before);
    EXPECT_GT(halfway, expected);
    runFor(0.3);
    EXPECT_NEAR(box->layer().presentation().position.y, expected, 0.5);

    platform::NotificationCenter::defaultCenter().post(Application::kKeyboardWillHideNotification, nullptr, platform::Value::makeDictionary({}));
    EXPECT_EQ(box->center().y, before);
}

// A show during the dismissal keeps the overlay: its clean-up is skipped.
TEST_F(OVProgressHUDTest, AShowDuringTheDismissalKeepsTheOverlay) {
    NotificationRecorder recorder;
    OVProgressHUD::showWithMaskType(OVProgressHUDMaskType::Black);
    runFor(0.3);
    OVProgressHUD::dismiss();
    runFor(0.05);
    OVProgressHUD::showWithStatus(std::string("Again"), OVProgressHUDMaskType::Black);
    runFor(0.5);
    EXPECT_TRUE(OVProgressHUD::isVisible());
    EXPECT_TRUE(hud().overlayViewIfMade());
    const auto names = recorder.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), kDidDisappear), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), kWillAppear), 2);
}

// The masks drawn behind the box, read back from the rendered screen.
TEST_F(OVProgressHUDTest, MasksAreDrawnBehindTheBox) {
    window->setBackgroundColor(Color::whiteColor());
    struct Row {
        OVProgressHUDMaskType mask;
        double cornerGrey; // expected grey in a screen corner
    } rows[] = {{OVProgressHUDMaskType::None, 1.0}, {OVProgressHUDMaskType::Black, 0.5}};
    for (const auto& row : rows) {
        OVProgressHUD::showWithMaskType(row.mask);
        runFor(0.3);
        const auto pixels = Renderer::renderScreen(1);
        EXPECT_NEAR(Renderer::pixel(pixels, 2, 2).red, row.cornerGrey, 0.02) << int(row.mask);
        OVProgressHUD::dismiss();
        runFor(0.3);
    }
    // The gradient darkens towards the edges and leaves the middle light.
    OVProgressHUD::showWithMaskType(OVProgressHUDMaskType::Gradient);
    runFor(0.3);
    const auto pixels = Renderer::renderScreen(1);
    // Black at 0.75 alpha from min(width, height) out (the corners), 0 in the middle.
    EXPECT_NEAR(Renderer::pixel(pixels, 2, 2).red, 0.25, 0.03);
    EXPECT_NEAR(Renderer::pixel(pixels, 2, 284).red, 1 - 0.75 * 158.0 / 320, 0.03);
    EXPECT_GT(Renderer::pixel(pixels, 160, 150).red, Renderer::pixel(pixels, 2, 284).red);
}

#if WT_SEQUENCE_CHECKS
// The overlay is driven on the main thread only: in debug builds a call from
// another thread aborts, naming the overlay and the operation.
TEST_F(OVProgressHUDTest, OperationsFromAnotherThreadAbortNamingTheOperation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto fromWorker = testing_support::callFromWorker;
    EXPECT_DEATH(fromWorker([] { OVProgressHUD::popActivity(); }),
                 "OVProgressHUD::popActivity called on thread 'worker' \\(tid [0-9]+\\) but OVProgressHUD belongs "
                 "to thread '[^']+' \\(tid [0-9]+, the main thread\\)");
    EXPECT_DEATH(fromWorker([] { OVProgressHUD::dismiss(); }), "OVProgressHUD::dismiss called on thread 'worker'");
    OVProgressHUD::setOffsetFromCenter({0, 10});
    OVProgressHUD::resetOffsetFromCenter(); // on the main thread
}
#endif
