/*
 * Turns the touches delivered to a view into recognized gestures through one shared state machine.
 * handleTouches records new touches and passes the phase to the subclass, which judges distance,
 * time or count and reports through setState, and that calls the actions. After Ended, Failed or
 * Cancelled, touches are ignored until reset returns the recognizer to Possible. A long press can
 * also begin from a timer, with no touch event at that moment.
 */
#include "platform/ui/GestureRecognizer.h"

#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"
#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {
double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
} // namespace

GestureRecognizer::GestureRecognizer(Action action) {
    if (action) actions_.push_back(std::move(action));
}

GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::setEnabled(bool enabled) {
    enabled_ = enabled;
    // Only a gesture already reported as begun is cancelled, so its actions hear the end of it.
    // One still Possible keeps its state.
    if (!enabled && (state_ == State::Began || state_ == State::Changed)) setState(State::Cancelled);
}

Point GestureRecognizer::locationInView(const View* view) const {
    // Also avoids dividing by zero below, where the positions are averaged: touches at (0, 0) and
    // (10, 20) give (5, 10).
    if (touches_.empty()) return {};
    Point sum;
    for (const auto& touch : touches_) sum = sum + touch->locationInView(view);
    return {sum.x / double(touches_.size()), sum.y / double(touches_.size())};
}

void GestureRecognizer::handleTouches(TouchPhase phase, const TouchSet& touches, const Event& event) {
    if (!enabled_ || state_ == State::Failed || state_ == State::Cancelled || state_ == State::Ended) return;
    // An action may drop the last outside reference, so this one keeps the recognizer alive until
    // the phase is handled. The recognizer must be owned by a shared_ptr for this to work.
    auto keep = shared_from_this();
    switch (phase) {
    case TouchPhase::Began:
        // A repeated touch would count twice in the average and in the number of touches. Recorded
        // touches stay until reset.
        for (const auto& touch : touches)
            if (std::find(touches_.begin(), touches_.end(), touch) == touches_.end()) touches_.push_back(touch);
        touchesBegan(touches, event);
        break;
    case TouchPhase::Moved:
    case TouchPhase::Stationary: touchesMoved(touches, event); break;
    case TouchPhase::Ended: touchesEnded(touches, event); break;
    case TouchPhase::Cancelled: touchesCancelled(touches, event); break;
    }
}

void GestureRecognizer::reset() {
    // Set directly, not through setState. Overrides must call this one, or the old state and
    // touches remain.
    state_ = State::Possible;
    touches_.clear();
}

void GestureRecognizer::setState(State state) {
    state_ = state;
    if (state == State::Failed || state == State::Possible) return;
    auto keep = shared_from_this();
    // Iterates over a copy, so an action may add further actions without invalidating the loop;
    // those run from the next report on.
    for (auto& action : std::vector<Action>(actions_)) action(*this);
}

// Tap.
void TapGestureRecognizer::touchesBegan(const TouchSet&, const Event&) {}

void TapGestureRecognizer::touchesMoved(const TouchSet& touches, const Event&) {
    for (const auto& touch : touches)
        if (distance(touch->windowLocation, touch->startWindowLocation) > allowableMovement) setState(State::Failed);
}

void TapGestureRecognizer::touchesEnded(const TouchSet& touches, const Event& event) {
    // Checks the final position too: a touch lifted too far away fails here and is not judged
    // again below.
    touchesMoved(touches, event);
    if (state() != State::Possible) return;
    // With two taps required, a touch whose count is 1 fails the recognizer, and it takes a reset
    // before the next tap is seen.
    const bool enoughTaps = std::all_of(touches.begin(), touches.end(),
                                        [&](const TouchPtr& t) { return t->tapCount >= numberOfTapsRequired; });
    setState(enoughTaps ? State::Ended : State::Failed);
}

// Swipe.
bool SwipeGestureRecognizer::recognizes(const Touch& touch) const {
    const double dx = touch.windowLocation.x - touch.startWindowLocation.x;
    const double dy = touch.windowLocation.y - touch.startWindowLocation.y;
    // Each direction sees the movement as a distance along it and a distance across it. A move of
    // (-60, 20) is 60 along Left and 20 across, which passes the default limits of 40 and 50 if
    // Left is among the wanted directions.
    const struct {
        unsigned direction;
        double along, across;
    } axes[] = {{Right, dx, dy}, {Left, -dx, dy}, {Down, dy, dx}, {Up, -dy, dx}};
    for (const auto& axis : axes)
        if ((direction & axis.direction) && axis.along >= minimumDistance && std::fabs(axis.across) <= maximumDeviation)
            return true;
    return false;
}

void SwipeGestureRecognizer::touchesBegan(const TouchSet&, const Event&) {}

void SwipeGestureRecognizer::touchesMoved(const TouchSet& touches, const Event& event) {
    for (const auto& touch : touches) {
        // Time is checked before distance, so a movement that is long enough but too late still
        // fails.
        if (event.timestamp - touch->startTimestamp > maximumDuration) return setState(State::Failed);
        if (recognizes(*touch)) return setState(State::Ended);
    }
}

void SwipeGestureRecognizer::touchesEnded(const TouchSet& touches, const Event& event) {
    touchesMoved(touches, event);
    // touchesMoved may already have ended or failed the swipe; only an undecided one fails here.
    if (state() == State::Possible) setState(State::Failed);
}

// Pan.
void PanGestureRecognizer::touchesBegan(const TouchSet&, const Event&) {
    if (touches().size() > maximumNumberOfTouches) setState(State::Failed);
    current_ = locationInView(nullptr);
}

void PanGestureRecognizer::touchesMoved(const TouchSet&, const Event&) {
    current_ = locationInView(nullptr);
    if (state() == State::Possible) {
        if (touches().size() < minimumNumberOfTouches) return;
        // Averages the starting points the way locationInView averages the current ones, so the
        // difference is the movement of the whole group.
        Point start;
        for (const auto& touch : touches()) start = start + touch->startWindowLocation;
        start = {start.x / double(touches().size()), start.y / double(touches().size())};
        if (distance(current_, start) < hysteresis) return;
        // The origin is where the touches started, not where the threshold was crossed: a pan that
        // begins after 12 points reports 12, not 2.
        origin_ = start;
        setState(State::Began);
    } else {
        setState(State::Changed);
    }
}

void PanGestureRecognizer::touchesEnded(const TouchSet& touches, const Event& event) {
    // Takes in the last position first, so a quick drag that was still Possible can report Began
    // and then Ended in one event.
    touchesMoved(touches, event);
    setState(state() == State::Possible ? State::Failed : State::Ended);
}

Point PanGestureRecognizer::translationInView(const View* view) const {
    if (!view) return current_ - origin_;
    // Converting both points before subtracting lets an offset between the coordinate systems
    // cancel out, while a scale or rotation still counts.
    const Point a = view->convertPointFrom(origin_, nullptr), b = view->convertPointFrom(current_, nullptr);
    return b - a;
}

void PanGestureRecognizer::reset() {
    GestureRecognizer::reset();
    origin_ = current_ = {};
}

// Long press.
LongPressGestureRecognizer::~LongPressGestureRecognizer() { stopTimer(); }

void LongPressGestureRecognizer::stopTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void LongPressGestureRecognizer::touchesBegan(const TouchSet&, const Event&) {
    // Another touch landing restarts the wait from zero.
    stopTimer();
    // The recognizer owns the timer, so the callback holds it only weakly and does nothing once it
    // is gone.
    std::weak_ptr<GestureRecognizer> weak = shared_from_this();
    timer_ = Timer::create(minimumPressDuration, false, [weak](Timer&) {
        auto self = std::static_pointer_cast<LongPressGestureRecognizer>(weak.lock());
        if (self && self->state() == State::Possible && self->numberOfTouches() > 0) self->setState(State::Began);
    });
    RunLoop::main()->addTimer(timer_, RunLoop::kCommonModes);
}

void LongPressGestureRecognizer::touchesMoved(const TouchSet& touches, const Event&) {
    for (const auto& touch : touches) {
        if (distance(touch->windowLocation, touch->startWindowLocation) <= allowableMovement) continue;
        // The movement limit applies only until the press is recognized; after that, moving
        // farther is reported as Changed.
        if (state() == State::Possible) {
            stopTimer();
            return setState(State::Failed);
        }
    }
    if (state() == State::Began || state() == State::Changed) setState(State::Changed);
}

void LongPressGestureRecognizer::touchesEnded(const TouchSet&, const Event&) {
    stopTimer();
    // Still Possible means the timer has not begun the press: with the default 0.5 seconds,
    // lifting after 0.3 fails without calling the actions.
    setState(state() == State::Possible ? State::Failed : State::Ended);
}

void LongPressGestureRecognizer::reset() {
    // A timer left running could fire during the next touch and begin its press too early.
    stopTimer();
    GestureRecognizer::reset();
}

} // namespace platform::ui
