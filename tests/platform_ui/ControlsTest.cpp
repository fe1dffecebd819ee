// Controls, gesture recognizers, text fields, image views and alerts.

#include "UiTestSupport.h"

#include <cmath>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/RefreshControl.h"
#include "platform/ui/TextField.h"

using namespace platform::ui;

namespace {

// Gives the tests one window and one log of event names. Since record() makes different controls
// write to the same log, comparing events checks both which actions fired and in what order.
class ControlsTest : public uitest::UiTest {
protected:
    // Initialized while the fixture is constructed, which GoogleTest does before it calls SetUp.
    std::shared_ptr<Window> window = makeWindow();
    std::vector<std::string> events;

    void record(Control& control, const std::vector<std::pair<ControlEvent, std::string>>& names) {
        // The name is copied into the lambda by an init-capture, because the action runs long
        // after the list passed in is gone. The capture of this ties the action to the fixture's
        // lifetime.
        for (const auto& [event, name] : names)
            control.addAction(event, [this, name = name](Control&) { events.push_back(name); });
    }
    // The touch number is always 1, so successive calls describe one finger: a sequence must start
    // with Began and finish with Ended or Cancelled before the next one starts.
    void touch(TouchPhase phase, Point p) { Application::shared().sendTouch(1, phase, p); }
};

TEST_F(ControlsTest, PressReleaseInsideOutsideAndCancel) {
    // The button covers x from 100 to 180 and y from 100 to 140; the release points below are
    // chosen against these edges.
    auto button = View::make<Button>(Rect(100, 100, 80, 40));
    window->addSubview(button);
    record(*button, {{ControlEvent::TouchDown, "down"},
                     {ControlEvent::TouchUpInside, "up inside"},
                     {ControlEvent::TouchUpOutside, "up outside"},
                     {ControlEvent::TouchCancel, "cancel"}});
    // With the right edge at 180, a release at x = 200 is 20 points outside and still counts as
    // inside, while (300, 400) is far beyond the margin. The last row ends on the button, so that
    // only the phase makes it a cancel.
    const struct {
        Point release;
        TouchPhase phase;
        const char* expected;
    } table[] = {
        {{140, 120}, TouchPhase::Ended, "up inside"},
        {{200, 120}, TouchPhase::Ended, "up inside"}, // within the tracking margin
        {{300, 400}, TouchPhase::Ended, "up outside"},
        {{140, 120}, TouchPhase::Cancelled, "cancel"},
    };
    for (const auto& row : table) {
        events.clear();
        touch(TouchPhase::Began, {140, 120});
        EXPECT_TRUE(button->isHighlighted());
        // The finger travels to the release point before it lifts, as a real touch does, so the
        // control learns of the new position through a move first.
        touch(TouchPhase::Moved, row.release);
        touch(row.phase, row.release);
        EXPECT_FALSE(button->isHighlighted());
        EXPECT_EQ(events, (std::vector<std::string>{"down", row.expected}));
    }
    events.clear();
    // Two events are sent in one mask. A mask has no order of its own, so the expected order is
    // not the one written here; it agrees with the order in which record() added the actions.
    button->sendActionsForControlEvents(ControlEvent::TouchCancel | ControlEvent::TouchUpInside);
    EXPECT_EQ(events, (std::vector<std::string>{"up inside", "cancel"}));
}

TEST_F(ControlsTest, DisabledControlLetsTouchesThrough) {
    // Covers the whole window and is added first, so it lies beneath the small button. The tap at
    // (140, 120) falls within both.
    auto behind = View::make<Button>(Rect(0, 0, 320, 568));
    auto button = View::make<Button>(Rect(100, 100, 80, 40));
    window->addSubview(behind);
    window->addSubview(button);
    record(*behind, {{ControlEvent::TouchUpInside, "behind"}});
    record(*button, {{ControlEvent::TouchUpInside, "button"}});
    button->setEnabled(false);
    tapAt({140, 120});
    EXPECT_EQ(events, std::vector<std::string>{"behind"});
}

TEST_F(ControlsTest, ButtonShowsPerStateContentWithNormalAsFallback) {
    // The expectations compare image pointers, so each state needs an image object of its own.
    auto normal = solidImage(4, 4, 0xff0000ff, "normal"), down = solidImage(4, 4, 0xffff0000, "down");
    auto disabled = solidImage(4, 4, 0xff00ff00, "disabled"), selected = solidImage(4, 4, 0xff00ffff, "selected");
    auto button = View::make<Button>(Rect(0, 0, 40, 40));
    // Without a state argument the image is for the normal state, and so is the title below. The
    // title is set for no other state, which is why the highlighted button still shows "Talk".
    button->setImage(normal);
    button->setImage(down, kStateHighlighted);
    button->setImage(disabled, kStateDisabled);
    button->setImage(selected, kStateSelected);
    button->setTitle("Talk");
    EXPECT_EQ(button->currentImage(), normal);
    button->setHighlighted(true);
    EXPECT_EQ(button->currentImage(), down);
    EXPECT_EQ(button->currentTitle(), "Talk");
    button->setHighlighted(false);
    button->setSelected(true);
    EXPECT_EQ(button->currentImage(), selected);
    button->setSelected(false);
    button->setEnabled(false);
    EXPECT_EQ(button->currentImage(), disabled);
    // Asking for a state by name gives no fallback: nothing was set for this combination, so the
    // answer is null, where currentImage() would fall back to the normal image.
    EXPECT_EQ(button->imageForState(kStateHighlighted | kStateSelected), nullptr);
}

TEST_F(ControlsTest, TapRecognizerCancelsTheViewsTouches) {
    auto button = View::make<Button>(Rect(0, 0, 100, 100));
    window->addSubview(button);
    record(*button, {{ControlEvent::TouchDown, "down"}, {ControlEvent::TouchUpInside, "up"}, {ControlEvent::TouchCancel, "cancel"}});
    int taps = 0;
    button->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer& r) {
        // The comparison adds 1 for Ended and 0 for other states, so further calls of the handler
        // would not be counted as taps.
        taps += r.state() == GestureRecognizer::State::Ended;
    }));
    tapAt({50, 50});
    EXPECT_EQ(taps, 1);
    // The button gets the touch first and reports "down". Once the tap is recognized, the button's
    // touch is cancelled, so "cancel" stands where "up" would be.
    EXPECT_EQ(events, (std::vector<std::string>{"down", "cancel"}));
    // A touch that wanders is no tap.
    events.clear();
    touch(TouchPhase::Began, {50, 50});
    // Moving 30 points is too far for a tap but still inside the button. The recognizer gives up,
    // and the button keeps its touch to the end.
    touch(TouchPhase::Moved, {80, 50});
    touch(TouchPhase::Ended, {80, 50});
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
}

TEST_F(ControlsTest, SwipesByDirection) {
    auto dial = View::make(Rect(0, 0, 320, 568));
    window->addSubview(dial);
    std::vector<std::string> swipes;
    // Both recognizers sit on the same view and see every drag, so the final list also shows that
    // neither answers to the other's direction.
    for (auto [direction, name] : {std::pair{SwipeGestureRecognizer::Up, "up"}, std::pair{SwipeGestureRecognizer::Down, "down"}}) {
        auto swipe = std::make_shared<SwipeGestureRecognizer>([&swipes, name = std::string(name)](GestureRecognizer&) {
            swipes.push_back(name);
        });
        swipe->direction = direction;
        dial->addGestureRecognizer(swipe);
    }
    // Goes through the midpoint, so the recognizers see the movement grow over two moves instead
    // of one jump.
    auto drag = [&](Point from, Point to) {
        touch(TouchPhase::Began, from);
        touch(TouchPhase::Moved, {(from.x + to.x) / 2, (from.y + to.y) / 2});
        touch(TouchPhase::Moved, to);
        touch(TouchPhase::Ended, to);
    };
    // The y axis points down: from 300 to 200 is a swipe up.
    drag({100, 300}, {100, 200});
    // Drifts 5 points sideways over 100 points down, which still counts as a downward swipe.
    drag({100, 200}, {105, 300});
    drag({100, 300}, {250, 300}); // sideways: neither
    drag({100, 300}, {100, 290}); // too short
    EXPECT_EQ(swipes, (std::vector<std::string>{"up", "down"}));
}

TEST_F(ControlsTest, PanReportsTranslationAndLongPressWaitsOnTheClock) {
    auto slider = View::make(Rect(0, 0, 100, 400));
    window->addSubview(slider);
    std::vector<std::pair<GestureRecognizer::State, double>> pans;
    auto pan = std::make_shared<PanGestureRecognizer>();
    pan->addAction([&](GestureRecognizer& r) {
        // The cast holds because this action is added to the pan recognizer alone.
        pans.emplace_back(r.state(), static_cast<PanGestureRecognizer&>(r).translationInView(slider.get()).y);
    });
    slider->addGestureRecognizer(pan);
    touch(TouchPhase::Began, {50, 100});
    touch(TouchPhase::Moved, {50, 105});
    EXPECT_TRUE(pans.empty()) << "not yet past the hysteresis";
    touch(TouchPhase::Moved, {50, 130});
    touch(TouchPhase::Moved, {50, 160});
    touch(TouchPhase::Ended, {50, 160});
    ASSERT_EQ(pans.size(), 4u);
    EXPECT_EQ(pans[0].first, GestureRecognizer::State::Began);
    // The translation is measured from where the touch began: 160 - 100 = 60. Measured from the
    // move to 130 that passed the hysteresis, it would be 30.
    EXPECT_EQ(pans[2], std::make_pair(GestureRecognizer::State::Changed, 60.0));
    EXPECT_EQ(pans[3].first, GestureRecognizer::State::Ended);

    // With the pan removed, the touches that follow concern the long press alone.
    slider->removeGestureRecognizer(*pan);
    std::vector<GestureRecognizer::State> presses;
    auto press = std::make_shared<LongPressGestureRecognizer>([&](GestureRecognizer& r) { presses.push_back(r.state()); });
    slider->addGestureRecognizer(press);
    touch(TouchPhase::Began, {50, 100});
    // No touch event arrives between the two waits, so the clock alone must start the press.
    // Nothing at 0.4 seconds and a start by 0.6 puts the required time between them.
    runFor(0.4);
    EXPECT_TRUE(presses.empty());
    runFor(0.2);
    EXPECT_EQ(presses, std::vector<GestureRecognizer::State>{GestureRecognizer::State::Began});
    touch(TouchPhase::Ended, {50, 100});
    EXPECT_EQ(presses.back(), GestureRecognizer::State::Ended);
}

// The three callbacks write to one list with different prefixes, so a test can check their order
// and not just that they came.
struct RecordingAlertDelegate : AlertViewDelegate {
    std::vector<std::string> calls;
    void clickedButtonAtIndex(AlertView&, int index) override { calls.push_back("clicked " + std::to_string(index)); }
    void willDismissWithButtonIndex(AlertView&, int index) override { calls.push_back("will " + std::to_string(index)); }
    void didDismissWithButtonIndex(AlertView&, int index) override { calls.push_back("did " + std::to_string(index)); }
};

TEST_F(ControlsTest, AlertsReportTheButtonAndDismiss) {
    auto delegate = std::make_shared<RecordingAlertDelegate>();
    // The cancel button takes index 0, and the other titles follow from 1, so "Settings" is button
    // 1.
    auto alert = View::make<AlertView>("Unable to record", "Allow the microphone", delegate, "OK",
                                       std::vector<std::string>{"Settings"});
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->buttonTitleAtIndex(1), "Settings");
    alert->show();
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(AlertView::visibleAlerts().size(), 1u);
    // The alert stands in a window of its own, the last in the list. After dismissal that window
    // must be gone again, leaving the fixture's window as the one counted below.
    View* settings = Application::shared().windows().back()->viewWithIdentifier("alert-button-1");
    ASSERT_NE(settings, nullptr);
    tapAt(settings->convertPointTo(settings->bounds().center(), nullptr));
    // Gives the dismissal time to finish, since "did 1" is expected as well as "will 1".
    runFor(0.3);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"clicked 1", "will 1", "did 1"}));
    EXPECT_FALSE(alert->isVisible());
    EXPECT_EQ(Application::shared().windows().size(), 1u);

    delegate->calls.clear();
    alert->show();
    // An index of -1 stands for no button, so "clicked" is not reported. The false asks for no
    // animation, and both remaining calls are expected without running the clock.
    alert->dismissWithClickedButtonIndex(-1, false);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"will -1", "did -1"}));
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
}

// Giving up first responder inside the callback is what ends the editing, and so what hides the
// keyboard in the test below.
struct ReturnDelegate : TextFieldDelegate {
    int returns = 0;
    bool shouldReturn(TextField& field) override {
        ++returns;
        field.resignFirstResponder();
        return true;
    }
};

TEST_F(ControlsTest, TextFieldEditingEventsKeyboardAndReturn) {
    auto field = View::make<TextField>(Rect(10, 10, 200, 30));
    // The height of 59.5 is exactly representable in binary, so the frame position can be compared
    // for equality later.
    auto accessory = View::make(Rect(0, 0, 320, 59.5));
    field->setInputAccessoryView(accessory);
    window->addSubview(field);
    auto delegate = std::make_shared<ReturnDelegate>();
    field->setDelegate(delegate);
    record(*field, {{ControlEvent::EditingDidBegin, "begin"}, {ControlEvent::EditingChanged, "changed"},
                    {ControlEvent::EditingDidEnd, "end"}});
    std::vector<std::string> keyboard;
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observers write to a local list by reference, so both are removed before the test ends;
    // otherwise a later keyboard notification would write to a dead list.
    auto show = center.addObserver(Application::kKeyboardWillShowNotification, nullptr,
                                   [&](const platform::Notification&) { keyboard.push_back("show"); });
    auto hide = center.addObserver(Application::kKeyboardWillHideNotification, nullptr,
                                   [&](const platform::Notification&) { keyboard.push_back("hide"); });
    tapAt({50, 20});
    EXPECT_TRUE(field->isFirstResponder());
    // While the field is edited, the accessory is a child of the window, resting on top of the
    // keyboard; it leaves the window when editing ends.
    EXPECT_EQ(accessory->superview(), window.get());
    EXPECT_EQ(accessory->frame().minY(), 568 - Application::kKeyboardHeight - 59.5);
    Application::shared().typeText("Zoé");
    Application::shared().pressKey(Key::Backspace);
    // In UTF-8 the last character takes more than one byte. Removing a single byte would leave a
    // broken string instead of "Zo".
    EXPECT_EQ(field->text(), "Zo") << "backspace removes a whole character";
    Application::shared().pressKey(Key::Return);
    EXPECT_EQ(delegate->returns, 1);
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(accessory->superview(), nullptr);
    // The typed text raises one "changed" for the whole string, not one per character; the
    // backspace raises the second.
    EXPECT_EQ(events, (std::vector<std::string>{"begin", "changed", "changed", "end"}));
    EXPECT_EQ(keyboard, (std::vector<std::string>{"show", "hide"}));
    center.removeObserver(show);
    center.removeObserver(hide);

    // Starts editing afresh to show the other way out: the window ends it without knowing which
    // field is active.
    field->becomeFirstResponder();
    EXPECT_TRUE(window->endEditing(true));
    EXPECT_EQ(Responder::firstResponder(), nullptr);
}

TEST_F(ControlsTest, ImageViewFramesAndActivityIndicator) {
    std::vector<ImagePtr> frames;
    // The frames differ in their lowest colour byte, and the checks below tell them apart by
    // pointer.
    for (int i = 0; i < 3; ++i) frames.push_back(solidImage(4, 4, 0xff000000u + uint32_t(i)));
    auto still = solidImage(4, 4, 0xffffffff);
    auto view = View::make<ImageView>(still);
    EXPECT_EQ(view->frame(), Rect(0, 0, 4, 4));
    view->setAnimationImages(frames);
    // Three frames in 0.3 seconds give each 0.1, so 0.15 falls in frames[1]. At 0.45 the second
    // cycle is again at 0.15. Two cycles end at 0.6, so at 0.65 the still image is back.
    view->setAnimationDuration(0.3);
    view->setAnimationRepeatCount(2);
    view->startAnimating();
    EXPECT_TRUE(view->isAnimating());
    runFor(0.15);
    EXPECT_EQ(view->layer().presentation().contents, frames[1]);
    runFor(0.3);
    EXPECT_EQ(view->layer().presentation().contents, frames[1]) << "second cycle";
    runFor(0.2);
    EXPECT_FALSE(view->isAnimating());
    EXPECT_EQ(view->layer().presentation().contents, still);

    // Setting an animated image starts it without a call to startAnimating(). Each frame lasts 0.2
    // seconds, and 60.1 seconds are 100 full cycles and 0.1 more, so frames[0] shows.
    view->setImage(Image::animated(frames, 0.6));
    EXPECT_TRUE(view->isAnimating()) << "an animated image plays for ever";
    runFor(60.1);
    EXPECT_EQ(view->layer().presentation().contents, frames[0]);
    view->setImage(still);
    EXPECT_FALSE(view->isAnimating());

    auto spinner = View::make<ActivityIndicatorView>();
    EXPECT_TRUE(spinner->isHidden());
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_TRUE(spinner->isAnimating());
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
}

TEST_F(ControlsTest, ProgressHoldsItsFractionToTheBarAndRefreshSpins) {
    auto bar = View::make<ProgressView>(Rect(0, 0, 200, 4));
    // Values outside 0 to 1 are held to the nearer end. NaN is neither above nor below a bound, so
    // a plain clamp would let it through; the bar must treat it as 0.
    const struct {
        float set, expected;
    } table[] = {{0.25f, 0.25f}, {1.5f, 1.0f}, {-2.0f, 0.0f}, {std::nanf(""), 0.0f}};
    for (const auto& row : table) {
        bar->setProgress(row.set);
        EXPECT_EQ(bar->progress(), row.expected);
        // The first subview is the filled part: a progress of 0.25 on a bar 200 wide makes it 50
        // wide.
        EXPECT_EQ(bar->subviews().front()->frame().width(), 200 * row.expected);
    }
    // Relies on the last row of the table having left the bar at 0. The filled part then grows
    // from 0 to 100: its frame is 100 at once, while the presentation layer is still strictly
    // between the two after 0.125 seconds.
    bar->setProgress(0.5f, true);
    EXPECT_EQ(bar->subviews().front()->frame().width(), 100) << "the model at once";
    runFor(0.125);
    EXPECT_GT(bar->subviews().front()->layer().presentation().bounds.width(), 0);
    EXPECT_LT(bar->subviews().front()->layer().presentation().bounds.width(), 100);

    auto refresh = View::make<RefreshControl>();
    EXPECT_FALSE(refresh->isRefreshing());
    refresh->beginRefreshing();
    EXPECT_TRUE(refresh->isRefreshing());
    refresh->endRefreshing();
    EXPECT_FALSE(refresh->isRefreshing());
}

} // namespace
