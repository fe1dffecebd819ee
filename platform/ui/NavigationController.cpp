/*
 * Keeps a stack of controllers and swaps their views as it changes. Push and pop update stack_
 * first and leave the view work to transition. While the view is not loaded, only the stack and
 * the parent links change, and viewDidLoad later installs the top controller's view. The
 * appearance overrides pass their begin and end calls on to whichever controller is on top.
 */
#include "platform/ui/NavigationController.h"

namespace platform::ui {

namespace {
constexpr double kSlideDuration = 0.35;
}

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
    if (root) setRootViewController(std::move(root));
}

void NavigationController::setRootViewController(std::shared_ptr<ViewController> root) {
    for (auto& controller : stack_) controller->setParent(nullptr);
    stack_.clear();
    if (!root) return;
    root->setParent(this);
    stack_.push_back(root);
    if (isViewLoaded()) {
        root->view()->setFrame(view()->bounds());
        view()->addSubview(root->view());
    }
}

void NavigationController::viewDidLoad() {
    if (stack_.empty()) return;
    const ViewPtr& top = stack_.back()->view();
    top->setFrame(view()->bounds());
    view()->addSubview(top);
}

void NavigationController::viewWillAppear(bool animated) {
    if (!stack_.empty()) stack_.back()->beginAppearanceTransition(true, animated);
}

void NavigationController::viewDidAppear(bool) {
    if (!stack_.empty()) stack_.back()->endAppearanceTransition();
}

void NavigationController::viewWillDisappear(bool animated) {
    if (!stack_.empty()) stack_.back()->beginAppearanceTransition(false, animated);
}

void NavigationController::viewDidDisappear(bool) {
    if (!stack_.empty()) stack_.back()->endAppearanceTransition();
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller, bool animated) {
    if (!controller) return;
    auto from = stack_.empty() ? nullptr : stack_.back();
    controller->setParent(this);
    stack_.push_back(controller);
    if (!isViewLoaded()) return;
    transition(from, controller, true, animated, nullptr);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    // The root stays: with one controller or none, nothing is popped.
    if (stack_.size() < 2) return nullptr;
    // This copy keeps the controller alive once pop_back drops the stack's own reference.
    auto popped = stack_.back();
    stack_.pop_back();
    if (isViewLoaded()) transition(popped, stack_.back(), false, animated, popped);
    popped->setParent(nullptr);
    return popped;
}

void NavigationController::transition(const std::shared_ptr<ViewController>& from,
                                      const std::shared_ptr<ViewController>& to, bool forward, bool animated,
                                      std::shared_ptr<ViewController> keepAlive) {
    const Rect area = view()->bounds();
    const ViewPtr& incoming = to->view();
    incoming->setFrame(area);
    // Off screen, the appearance calls are skipped. The value is captured by finish, so each begin
    // made here gets its matching end even if the window changes meanwhile.
    const bool onScreen = view()->window() != nullptr;
    if (onScreen) {
        if (from) from->beginAppearanceTransition(false, animated);
        to->beginAppearanceTransition(true, animated);
    }
    // A pushed view goes on top and slides over the old one; a popped-to view goes underneath and
    // is uncovered as the old one slides away.
    if (forward) view()->addSubview(incoming);
    else view()->insertSubview(incoming, 0);
    // Holds shared pointers to both controllers because an animated transition can finish after
    // the caller has let go of them.
    auto finish = [from, to, onScreen, keepAlive = std::move(keepAlive)](bool) {
        if (from) {
            from->view()->removeFromSuperview();
            // A popped view ends shifted by the full width; resetting it lets the same controller
            // be shown again in place.
            from->view()->setTransform(AffineTransform::identity());
        }
        to->view()->setTransform(AffineTransform::identity());
        if (onScreen) {
            if (from) from->endAppearanceTransition();
            to->endAppearanceTransition();
        }
    };
    if (!animated) return finish(true);
    const double width = area.width();
    // For a width of 320, a push moves the new view from x offset 320 to 0, and a pop moves the
    // old one from 0 to 320.
    if (forward) incoming->setTransform(AffineTransform::translation(width, 0));
    View::animate(kSlideDuration, 0, AnimationOptions::CurveEaseInOut, [&] {
        if (forward) incoming->setTransform(AffineTransform::identity());
        else if (from) from->view()->setTransform(AffineTransform::translation(width, 0));
    }, std::move(finish));
}

} // namespace platform::ui
