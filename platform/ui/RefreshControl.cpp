/*
 * The spinner's animation is itself the refreshing state, so beginning and ending only start and
 * stop it.
 */
#include "platform/ui/RefreshControl.h"

namespace platform::ui {

RefreshControl::RefreshControl(const Rect& frame)
    : Control(frame), spinner_(View::make<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray)) {
    addSubview(spinner_);
    // Centres the spinner without waiting for a layout pass.
    layoutSubviews();
}

void RefreshControl::beginRefreshing() { spinner_->startAnimating(); }

void RefreshControl::endRefreshing() { spinner_->stopAnimating(); }

void RefreshControl::layoutSubviews() { spinner_->setCenter(bounds().center()); }

} // namespace platform::ui
