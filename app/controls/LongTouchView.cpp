/*
 * Turns a touch into reports to a weakly held delegate by running a one-shot timer against it.
 * Touch-down swaps the picture and starts the timer; the timer, a release or a cancel restores the
 * picture, and the last two also stop the timer. The view must be owned by a shared_ptr before it
 * is touched, since the timer's callback takes a weak reference from it.
 */
#include "app/controls/LongTouchView.h"

#include "platform/runloop/Timer.h"

namespace controls {

LongTouchView::LongTouchView(ImagePtr image, ImagePtr highlight, double threshold) {
    updateImage(std::move(image), std::move(highlight), nullptr, threshold);
}

std::shared_ptr<LongTouchView> LongTouchView::longTouchViewWithImage(ImagePtr image, ImagePtr highlight,
                                                                     double threshold) {
    return std::make_shared<LongTouchView>(std::move(image), std::move(highlight), threshold);
}

LongTouchView::~LongTouchView() {
    stopTimer();
}

// Replaces pictures and threshold together and enables the button again, even if it was disabled
// before. A null normal picture gives the picture view a zero size.
void LongTouchView::updateImage(ImagePtr image, ImagePtr highlight, ImagePtr disabled, double threshold) {
    image_ = std::move(image);
    downImage_ = std::move(highlight);
    disabledImage_ = std::move(disabled);
    limit_ = threshold;
    if (imageView_)
        imageView_->removeFromSuperview();
    imageView_ = std::make_shared<platform::ui::ImageView>(image_);
    const auto size = image_ ? image_->size() : platform::ui::Size{};
    imageView_->setFrame({0, 0, size.width, size.height});
    setUserInteractionEnabled(true);
    enabled_ = true;
    addSubview(imageView_);
}

void LongTouchView::setEnabled(bool enabled) {
    enabled_ = enabled;
    show(enabled ? image_ : disabledImage_);
}

void LongTouchView::show(const ImagePtr& image) {
    if (imageView_)
        imageView_->setImage(image);
}

void LongTouchView::touchesBegan(const platform::ui::TouchSet&, const platform::ui::Event&) {
    if (!enabled_)
        return;
    touchStarted_ = true;
    show(downImage_);
    // A timer left from an earlier touch would otherwise report a hold for this one.
    stopTimer();
    std::weak_ptr<LongTouchView> weak = std::static_pointer_cast<LongTouchView>(shared_from_this());
    timer_ = platform::Timer::scheduled(limit_, false, [weak](platform::Timer&) {
        if (auto self = weak.lock())
            self->onHoldFire();
    });
}

// Shared by the timer and by a release that comes just as the timer is due, so both restore the
// picture and report the same way.
void LongTouchView::onHoldFire() {
    show(image_);
    if (auto delegate = delegate_.lock())
        delegate->touchEndedWithDuration(limit_);
}

void LongTouchView::touchesEnded(const platform::ui::TouchSet&, const platform::ui::Event&) {
    if (!enabled_)
        return;
    // A release at the instant the hold reaches the limit (its timer due but
    // not yet run) is a hold of the full limit, as the limit's own report says.
    const bool limitReached = timer_ && timer_->isValid() && timer_->fireDate() <= platform::deadlineNow();
    // Stopped before the hold is reported, so the due timer cannot report it a second time. With a
    // limit of 2 s, a release at 2 s with the timer still pending gives the delegate 2 and then 0;
    // a release at 1 s gives only 0.
    stopTimer();
    if (limitReached)
        onHoldFire();
    show(image_);
    if (auto delegate = delegate_.lock())
        delegate->touchEndedWithDuration(0);
}

void LongTouchView::touchesCancelled(const platform::ui::TouchSet&, const platform::ui::Event&) {
    if (!enabled_)
        return;
    show(image_);
    stopTimer();
}

void LongTouchView::stopTimer() {
    if (timer_)
        timer_->invalidate();
    timer_.reset();
}

} // namespace controls
