#pragma once
// A pull-to-refresh spinner: a control whose refreshing state shows a
// spinning activity indicator. A person starts it by a ValueChanged action;
// code starts and ends it with beginRefreshing and endRefreshing.

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Control.h"

namespace platform::ui {

class RefreshControl : public Control {
public:
    explicit RefreshControl(const Rect& frame = Rect(0, 0, 320, 60));
    std::string className() const override { return "RefreshControl"; }

    bool isRefreshing() const { return spinner_->isAnimating(); }
    void beginRefreshing();
    void endRefreshing();
    void layoutSubviews() override;

private:
    std::shared_ptr<ActivityIndicatorView> spinner_;
};

} // namespace platform::ui
