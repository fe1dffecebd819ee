#pragma once
// Gesture recognizers: they see a view's touches before the view does. When
// one recognizes its gesture it calls its actions and, by default, the view's
// touches are cancelled. Discrete gestures (tap, swipe) go straight to Ended;
// continuous ones (pan, long press) go Began, Changed..., Ended.

#include "platform/ui/Geometry.h"
#include "platform/ui/Touch.h"

#include <functional>
#include <memory>
#include <vector>

namespace platform {
class Timer;
}

namespace platform::ui {

class View;

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    enum class State { Possible, Began, Changed, Ended, Cancelled, Failed };
    using Action = std::function<void(GestureRecognizer&)>;

    explicit GestureRecognizer(Action action = {});
    virtual ~GestureRecognizer();
    virtual std::string className() const = 0;

    void addAction(Action action) { actions_.push_back(std::move(action)); }
    State state() const { return state_; }
    View* view() const { return view_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    // The centre of the current touches.
    Point locationInView(const View* view) const;
    size_t numberOfTouches() const { return touches_.size(); }

    // Delivery from the window.
    void handleTouches(TouchPhase phase, const TouchSet& touches, const Event& event);
    // Back to Possible once the touches are over.
    virtual void reset();
    // Called by the view the recognizer is added to.
    void attachedTo(View* view) { view_ = view; }

protected:
    virtual void touchesBegan(const TouchSet& touches, const Event& event) = 0;
    virtual void touchesMoved(const TouchSet&, const Event&) {}
    virtual void touchesEnded(const TouchSet& touches, const Event& event) = 0;
    virtual void touchesCancelled(const TouchSet&, const Event&) { setState(State::Cancelled); }
    // Moves the state machine and calls the actions where a gesture reports.
    void setState(State state);
    const TouchSet& touches() const { return touches_; }

private:
    std::vector<Action> actions_;
    View* view_ = nullptr;
    TouchSet touches_;
    State state_ = State::Possible;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
};

class TapGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    std::string className() const override { return "TapGestureRecognizer"; }
    int numberOfTapsRequired = 1;
    // Farther than this from where it began, the touch is no tap.
    double allowableMovement = 10;

protected:
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
};

class SwipeGestureRecognizer : public GestureRecognizer {
public:
    enum Direction : unsigned { Right = 1, Left = 2, Up = 4, Down = 8 };
    using GestureRecognizer::GestureRecognizer;
    std::string className() const override { return "SwipeGestureRecognizer"; }
    unsigned direction = Right;
    // How far the touch must travel along the direction, and how little across it.
    double minimumDistance = 40;
    double maximumDeviation = 50;
    double maximumDuration = 0.5;

protected:
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;

private:
    bool recognizes(const Touch& touch) const;
};

class PanGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    std::string className() const override { return "PanGestureRecognizer"; }
    size_t minimumNumberOfTouches = 1;
    size_t maximumNumberOfTouches = 10;
    // Movement before the pan begins.
    double hysteresis = 10;

    Point translationInView(const View* view) const;
    void reset() override;

protected:
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;

private:
    Point origin_;   // window coordinates where the translation is zero
    Point current_;  // window coordinates now
};

class LongPressGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    ~LongPressGestureRecognizer() override;
    std::string className() const override { return "LongPressGestureRecognizer"; }
    double minimumPressDuration = 0.5;
    double allowableMovement = 10;
    void reset() override;

protected:
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;

private:
    void stopTimer();
    std::shared_ptr<Timer> timer_;
};

} // namespace platform::ui
