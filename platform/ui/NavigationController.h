#pragma once
// A stack of controllers; the top one's view fills the navigation
// controller's view. Pushing slides the new view in from the right and
// popping slides it out (0.35 s when animated); appearance callbacks follow.

#include "platform/ui/ViewController.h"

#include <vector>

namespace platform::ui {

class NavigationController : public ViewController {
public:
    explicit NavigationController(std::shared_ptr<ViewController> root = nullptr);
    std::string className() const override { return "NavigationController"; }

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    ViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
    void setRootViewController(std::shared_ptr<ViewController> root);

    void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
    // The popped controller, or nullptr at the root.
    std::shared_ptr<ViewController> popViewController(bool animated);

    void viewDidLoad() override;
    // The top controller appears and disappears with the navigation controller.
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    void transition(const std::shared_ptr<ViewController>& from, const std::shared_ptr<ViewController>& to,
                    bool forward, bool animated, std::shared_ptr<ViewController> keepAlive);

    std::vector<std::shared_ptr<ViewController>> stack_;
};

} // namespace platform::ui
