/*
 * Shows progress as a fill subview whose frame is recomputed from the bounds and the stored
 * fraction, on each setProgress and each layout pass.
 */
#include "platform/ui/ProgressView.h"

#include <algorithm>

namespace platform::ui {

namespace {
constexpr double kFillSlideDuration = 0.25;
}

ProgressView::ProgressView(const Rect& frame) : View(frame), fill_(View::make()) {
    setUserInteractionEnabled(false);
    setBackgroundColor(Color::white(0.8));
    fill_->setBackgroundColor(Color::rgba(0, 0.478, 1));
    fill_->setFrame(fillFrame());
    addSubview(fill_);
}

Rect ProgressView::fillFrame() const {
    const Rect area = bounds();
    // At the default width of 150, a progress of 0.5 gives a fill 75 wide.
    return {area.minX(), area.minY(), area.width() * progress_, area.height()};
}

void ProgressView::setProgress(float progress, bool animated) {
    // Out-of-range fractions (including NaN) are held to the bar.
    progress_ = progress >= 0 ? std::min(progress, 1.0f) : 0.0f;
    if (animated)
        View::animate(kFillSlideDuration, [&] { fill_->setFrame(fillFrame()); });
    else
        fill_->setFrame(fillFrame());
}

// After a resize the fill keeps its fraction, not its old width.
void ProgressView::layoutSubviews() { fill_->setFrame(fillFrame()); }

} // namespace platform::ui
