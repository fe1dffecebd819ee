/*
 * Brings a window on and off the screen through the application, swaps the view of its root
 * controller, and turns raw touches into calls on recognizers and views. sendTouch() picks the
 * touched view and its candidate recognizers when a touch begins, and later phases go to those
 * alone, wherever the finger moves. Each phase passes through deliver(), where recognizers come
 * first and may take the touch away from the view. An entry in touches_ lives from Began until
 * Ended or Cancelled.
 */
#include "platform/ui/Window.h"

#include "platform/ui/Application.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ViewController.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {
constexpr double kMultiTapInterval = 0.35;
constexpr double kMultiTapDistance = 20;
} // namespace

Window::Window(const Rect& frame) : View(frame) {}

Window::~Window() = default;

void Window::makeKeyAndVisible() {
    setHidden(false);
    Application::shared().addWindow(std::static_pointer_cast<Window>(shared_from_this()));
    makeKeyWindow();
}

void Window::makeKeyWindow() { Application::shared().setKeyWindow(this); }

bool Window::isKeyWindow() const { return Application::shared().keyWindow() == this; }

void Window::close() {
    setHidden(true);
    Application::shared().removeWindow(this);
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    if (rootViewController_ == controller) return;
    // Only a loaded view can be in the window, so view() is not asked of a controller that has
    // none.
    if (rootViewController_ && rootViewController_->isViewLoaded()) rootViewController_->view()->removeFromSuperview();
    rootViewController_ = std::move(controller);
    if (!rootViewController_) return;
    const ViewPtr& root = rootViewController_->view();
    root->setFrame(bounds());
    // The view is added between the two calls, so the controller hears the appearance begin before
    // its view is in the window and end after it.
    rootViewController_->beginAppearanceTransition(true, false);
    addSubview(root);
    rootViewController_->endAppearanceTransition();
}

void Window::sendTouch(int identifier, TouchPhase phase, Point location, double timestamp) {
    // A handler may close the window, and the application then lets it go; this reference keeps it
    // alive until the call returns.
    auto keep = shared_from_this();
    if (phase == TouchPhase::Began) {
        // The earlier touch under this identifier has not ended: it is cancelled first, so its
        // view and recognizers hear an end before the entry is replaced.
        if (touches_.count(identifier)) sendTouch(identifier, TouchPhase::Cancelled, location, timestamp);
        View* hit = hitTest(location, nullptr);
        if (!hit) return;
        auto touch = std::make_shared<Touch>();
        touch->identifier = identifier;
        touch->view = hit->shared_from_this();
        touch->window = this;
        touch->windowLocation = touch->startWindowLocation = location;
        touch->timestamp = touch->startTimestamp = timestamp;
        // The gap runs from the end of the last touch to the start of this one: after an end at
        // 10.0, a touch at 10.3 within 20 points is tap 2, while one at 10.4 counts from 1 again.
        const bool repeated = timestamp - lastTapTime_ <= kMultiTapInterval &&
                              std::hypot(location.x - lastTapLocation_.x, location.y - lastTapLocation_.y) <= kMultiTapDistance;
        touch->tapCount = repeated ? lastTapCount_ + 1 : 1;
        TrackedTouch tracked{touch, {}, true};
        // The touched view's recognizers go in before its ancestors', and deliver() looks for the
        // winner in this order.
        for (View* view = hit; view; view = view->superview())
            for (const auto& recognizer : view->gestureRecognizers())
                if (recognizer->isEnabled()) tracked.recognizers.push_back(recognizer);
        auto& stored = touches_[identifier] = std::move(tracked);
        deliver(stored, phase, {timestamp, {touch}});
        return;
    }
    auto found = touches_.find(identifier);
    if (found == touches_.end()) return;
    TrackedTouch& tracked = found->second;
    Touch& touch = *tracked.touch;
    touch.windowLocation = location;
    touch.timestamp = timestamp;
    touch.phase = phase;
    deliver(tracked, phase, {timestamp, {tracked.touch}});
    if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
        if (phase == TouchPhase::Ended) {
            lastTapTime_ = timestamp;
            lastTapLocation_ = location;
            lastTapCount_ = touch.tapCount;
        }
        // The entry leaves the map before the resets, so the identifier is already free while they
        // run.
        auto finished = std::move(found->second);
        touches_.erase(identifier);
        for (auto& recognizer : finished.recognizers) recognizer->reset();
    }
}

void Window::deliver(TrackedTouch& tracked, TouchPhase phase, const Event& event) {
    const TouchSet set{tracked.touch};
    tracked.touch->phase = phase;
    // Walks a copy, so the list may change while a recognizer handles the touch.
    for (auto& recognizer : std::vector(tracked.recognizers)) recognizer->handleTouches(phase, set, event);
    // The first recognizer that has recognized wins; the others drop out.
    auto winner = std::find_if(tracked.recognizers.begin(), tracked.recognizers.end(), [](const auto& r) {
        const auto state = r->state();
        return state == GestureRecognizer::State::Began || state == GestureRecognizer::State::Changed ||
               state == GestureRecognizer::State::Ended;
    });
    if (winner != tracked.recognizers.end()) {
        const auto won = *winner;
        // Only recognizers still undecided drop out; another that recognized in the same phase
        // stays and goes on hearing the touch.
        std::erase_if(tracked.recognizers, [&](const auto& r) {
            return r != won && r->state() == GestureRecognizer::State::Possible;
        });
        if (won->cancelsTouchesInView() && tracked.deliverToView) {
            tracked.deliverToView = false;
            // At Began the view has heard nothing yet, so no cancellation is due. Later it is told
            // once, as deliverToView is now false.
            if (phase != TouchPhase::Began) tracked.touch->view->touchesCancelled(set, event);
            return;
        }
    }
    if (!tracked.deliverToView) return;
    View& view = *tracked.touch->view;
    switch (phase) {
    case TouchPhase::Began: view.touchesBegan(set, event); break;
    case TouchPhase::Moved:
    case TouchPhase::Stationary: view.touchesMoved(set, event); break;
    case TouchPhase::Ended: view.touchesEnded(set, event); break;
    case TouchPhase::Cancelled: view.touchesCancelled(set, event); break;
    }
}

} // namespace platform::ui
