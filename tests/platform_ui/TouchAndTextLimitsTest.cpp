// Touches and text at the UI layer's limits: a control's tracking margin, a
// tap's allowed movement, a swipe's distance, deviation and duration, a pan's
// hysteresis and touch count, a long press's duration and movement, the
// multi-tap interval and distance, and a text field's byte bound. Distances
// are checked one under, at and one over; times just under and just over
// (the virtual clock's sums of seconds are not exact).

#include "UiTestSupport.h"

#include "platform/ui/Button.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/TextField.h"

using namespace platform::ui;

namespace {

using State = GestureRecognizer::State;

// Sends synthetic touches to the shared application, or text to a field, and compares what comes
// back with tables of rows on both sides of each limit. Buttons and recognizers live in the
// fixture's window and report to a list or counter owned by the test body, which every row resets
// before its first touch. Virtual time is moved with runFor(), both to reach a limit in seconds
// and to let one row's taps expire before the next. The text test uses no window: it first sets
// whole strings on fresh fields, then runs a chain of edits on one field.
class TouchLimitsTest : public uitest::UiTest {
protected:
    std::shared_ptr<Window> window = makeWindow();

    static void touch(TouchPhase phase, Point p, int identifier = 1) {
        Application::shared().sendTouch(identifier, phase, p);
    }
    // Press at `from`, wait, move to `to` and lift there.
    static void drag(Point from, Point to, double seconds = 0) {
        touch(TouchPhase::Began, from);
        if (seconds > 0) runFor(seconds);
        touch(TouchPhase::Moved, to);
        touch(TouchPhase::Ended, to);
    }
    // A full-screen view with one recognizer that records its states.
    template <class Recognizer>
    std::shared_ptr<Recognizer> recognizer(std::vector<State>& states) {
        auto area = View::make(Rect(0, 0, 320, 568));
        window->addSubview(area);
        // The callback holds a reference to the caller's vector while the fixture's window keeps
        // the view, so no touch may reach the recognizer after the test body returns.
        auto made = std::make_shared<Recognizer>([&states](GestureRecognizer& r) { states.push_back(r.state()); });
        area->addGestureRecognizer(made);
        return made;
    }
};

TEST_F(TouchLimitsTest, AControlTracksItsTouchSeventyPointsAroundItsBounds) {
    auto button = View::make<Button>(Rect(100, 100, 80, 40));
    window->addSubview(button);
    std::vector<std::string> events;
    button->addAction(ControlEvent::TouchUpInside, [&](Control&) { events.push_back("inside"); });
    button->addAction(ControlEvent::TouchUpOutside, [&](Control&) { events.push_back("outside"); });
    const struct {
        Point release;
        const char* expected;
    } rows[] = {
        // The bounds run from (100, 100) up to (180, 140); the margin adds 70 on each side.
        {{30, 120}, "inside"},    {{29.5, 120}, "outside"}, // left edge
        {{249.5, 120}, "inside"}, {{250, 120}, "outside"},  // right edge (exclusive)
        {{140, 30}, "inside"},    {{140, 29.5}, "outside"}, // top edge
        {{140, 209.5}, "inside"}, {{140, 210}, "outside"},  // bottom edge (exclusive)
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.release.x) + "," + std::to_string(row.release.y));
        events.clear();
        // The press is at the button's centre, so only the release point varies. On the right 180
        // + 70 = 250 is already outside, while on the left 100 - 70 = 30 still counts as inside.
        drag({140, 120}, row.release);
        EXPECT_EQ(events, std::vector<std::string>{row.expected});
    }
}

TEST_F(TouchLimitsTest, ATapMayMoveTenPointsAndNoMore) {
    std::vector<State> states;
    recognizer<TapGestureRecognizer>(states);
    const struct {
        double moved;
        bool tap;
    } rows[] = {{9, true}, {10, true}, {10.5, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.moved);
        states.clear();
        drag({100, 100}, {100 + row.moved, 100});
        // A recognized tap reports Ended and no earlier state; a failed one reports nothing, not
        // even a failure.
        EXPECT_EQ(states, row.tap ? std::vector<State>{State::Ended} : std::vector<State>{});
        runFor(1); // no double tap
    }
}

TEST_F(TouchLimitsTest, ASwipeAtItsDistanceDeviationAndDuration) {
    std::vector<State> states;
    auto swipe = recognizer<SwipeGestureRecognizer>(states);
    // Directions combine as bits. A move from (100, 300) to (140, 250) goes 40 right and 50 up, so
    // it lies within the limits of both directions, and the expected list still holds a single
    // Ended.
    swipe->direction = SwipeGestureRecognizer::Right | SwipeGestureRecognizer::Up;
    const struct {
        const char* name;
        Point to;
        double seconds;
        bool swiped;
    } rows[] = {
        {"39 points", {139, 300}, 0, false},
        {"40 points", {140, 300}, 0, true},
        {"41 points", {141, 300}, 0, true},
        {"40 up", {100, 260}, 0, true},
        {"40 down, a direction not asked for", {100, 340}, 0, false},
        {"40 left, a direction not asked for", {60, 300}, 0, false},
        {"deviating 50", {140, 350}, 0, true},
        {"deviating 51", {140, 351}, 0, false},
        {"deviating 50 the other way", {140, 250}, 0, true},
        {"just under half a second", {140, 300}, 0.49, true},
        {"just over half a second", {140, 300}, 0.51, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        states.clear();
        drag({100, 300}, row.to, row.seconds);
        EXPECT_EQ(states, row.swiped ? std::vector<State>{State::Ended} : std::vector<State>{});
    }
}

TEST_F(TouchLimitsTest, APanBeginsAtItsHysteresisAndNotWithTooManyTouches) {
    std::vector<State> states;
    auto pan = recognizer<PanGestureRecognizer>(states);
    const struct {
        double moved;
        bool begins;
    } rows[] = {{9, false}, {10, true}, {11, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.moved);
        states.clear();
        touch(TouchPhase::Began, {100, 100});
        touch(TouchPhase::Moved, {100, 100 + row.moved});
        // Checked before the lift, so that the pan must begin on the move that reaches 10 points
        // and not on the release.
        EXPECT_EQ(!states.empty() && states.front() == State::Began, row.begins);
        touch(TouchPhase::Ended, {100, 100 + row.moved});
        // The lift moves the pan once more before it ends; an unrecognised pan reports nothing at all.
        const std::vector<State> expected =
            row.begins ? std::vector<State>{State::Began, State::Changed, State::Ended} : std::vector<State>{};
        EXPECT_EQ(states, expected);
        // Without this the states of the last row would still be there for the two-touch check
        // below, which expects an empty list.
        states.clear();
    }

    pan->maximumNumberOfTouches = 1;
    touch(TouchPhase::Began, {100, 100}, 1);
    touch(TouchPhase::Began, {200, 100}, 2);
    // The first finger moves 100 points, far past the hysteresis, with the second already down, so
    // only the touch count can hold the pan back.
    touch(TouchPhase::Moved, {100, 200}, 1);
    touch(TouchPhase::Ended, {100, 200}, 1);
    touch(TouchPhase::Ended, {200, 100}, 2);
    EXPECT_TRUE(states.empty()) << "two touches on a one-touch pan";
}

TEST_F(TouchLimitsTest, ALongPressAtItsDurationAndMovement) {
    std::vector<State> states;
    recognizer<LongPressGestureRecognizer>(states);
    const struct {
        const char* name;
        double held;
        double moved;
        bool pressed;
    } rows[] = {
        {"just under half a second", 0.49, 0, false},
        {"just over half a second", 0.51, 0, true},
        {"moved 10 before the time", 0.51, 10, true},
        {"moved 10.5 before the time", 0.51, 10.5, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        states.clear();
        touch(TouchPhase::Began, {100, 100});
        touch(TouchPhase::Moved, {100 + row.moved, 100});
        runFor(row.held);
        // The finger is still down here: the press has to begin from the passing of time, not from
        // the lift.
        EXPECT_EQ(!states.empty() && states.front() == State::Began, row.pressed);
        touch(TouchPhase::Ended, {100 + row.moved, 100});
        // Time runs on after the lift so that a press still due to begin would show up late: held
        // 0.49 seconds and then lifted, it must stay silent past the half second too.
        runFor(1);
        EXPECT_EQ(states.empty() ? State::Possible : states.back(), row.pressed ? State::Ended : State::Possible);
    }
}

TEST_F(TouchLimitsTest, ASecondTapCountsAsRepeatedWithinItsIntervalAndDistance) {
    // The button fills the screen so that the second tap lands on it in every row; only the time
    // and distance between the taps decide the result.
    auto button = View::make<Button>(Rect(0, 0, 320, 568));
    window->addSubview(button);
    int repeats = 0;
    button->addAction(ControlEvent::TouchDownRepeat, [&](Control&) { ++repeats; });
    const struct {
        const char* name;
        double wait;
        double apart;
        bool repeated;
    } rows[] = {
        {"just under the interval", 0.34, 0, true},
        {"just over the interval", 0.36, 0, false},
        {"20 points away", 0.1, 20, true},
        {"20.5 points away", 0.1, 20.5, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        repeats = 0;
        tapAt({100, 100});
        runFor(row.wait);
        tapAt({100 + row.apart, 100});
        EXPECT_EQ(repeats, row.repeated ? 1 : 0);
        // Lets the interval lapse, or the next row's first tap could count as a repeat of this
        // row's second one.
        runFor(1);
    }
}

using TextFieldLimitsTest = uitest::UiTest;

TEST_F(TextFieldLimitsTest, TextIsBoundByBytesAndNeverCutInsideACharacter) {
    const size_t limit = TextField::kMaximumLength;
    const std::string e = "\xc3\xa9"; // two bytes
    const struct {
        const char* name;
        std::string text;
        size_t kept;
    } rows[] = {
        {"one under", std::string(limit - 1, 'a'), limit - 1},
        {"at", std::string(limit, 'a'), limit},
        {"one over", std::string(limit + 1, 'a'), limit},
        {"a character ending at the bound", std::string(limit - 2, 'a') + e, limit},
        {"a character across the bound", std::string(limit - 1, 'a') + e, limit - 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto field = View::make<TextField>(Rect(0, 0, 200, 30));
        field->setText(row.text);
        // In the last row a cut at the limit would leave the first byte of the two-byte character
        // alone, so the whole character goes and limit - 1 bytes stay.
        EXPECT_EQ(field->text().size(), row.kept);
        EXPECT_EQ(field->text(), row.text.substr(0, row.kept));
    }

    auto field = View::make<TextField>(Rect(0, 0, 200, 30));
    // The edits below form a chain on this one field, starting one byte short: each row depends on
    // the length the row before it left, so rows cannot be reordered or dropped alone.
    field->setText(std::string(limit - 1, 'a'));
    const struct {
        const char* name;
        std::string typed; // empty: a backspace
        TextInsertion expected;
        size_t length;
    } edits[] = {
        {"filling the last byte", "b", TextInsertion::Inserted, limit},
        {"one past the bound", "c", TextInsertion::TooLong, limit},
        {"nothing at the bound", "", TextInsertion::Inserted, limit - 1},
        {"two bytes into the last one", e, TextInsertion::TooLong, limit - 1},
        {"one byte into the last one", "d", TextInsertion::Inserted, limit},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        if (edit.typed.empty()) {
            EXPECT_EQ(field->insertText(""), edit.expected);
            field->pressKey(Key::Backspace);
        } else {
            EXPECT_EQ(field->insertText(edit.typed), edit.expected);
        }
        // A refused insertion leaves the length unchanged: where setText() shortens what is too
        // long, insertText() answers TooLong and adds nothing.
        EXPECT_EQ(field->text().size(), edit.length);
    }
    EXPECT_EQ(field->text().back(), 'd');
}

} // namespace
