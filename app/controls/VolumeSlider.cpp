/*
 * Lets one finger drag a knob and turns the knob's height into a volume from 0 to 1. A touch that
 * lands on the knob arms the drag and records where the knob was; pan reports then move it from
 * that spot, and lifting or cancelling disarms it. Volumes set by the drag or by the caller both
 * pass through setVolume, which stores the value before reporting it.
 */
#include "app/controls/VolumeSlider.h"

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Touch.h"

#include <algorithm>

namespace controls {

VolumeSlider::VolumeSlider(const platform::ui::Rect& frame) : View(frame) {
    setup();
}

void VolumeSlider::setup() {
    setBackgroundColor(platform::ui::Color::clear());
    volumeBt_ = std::make_shared<platform::ui::ImageView>(platform::ui::Image::named("wt-volumebt"));
    volumeBt_->sizeToFit();
    addSubview(volumeBt_);
}

void VolumeSlider::didMoveToSuperview() {
    // The recognizer holds the slider weakly, which needs its shared owner: made once it has a place.
    if (recognizerAdded_)
        return;
    // The view can be given a superview more than once; a second recognizer would handle every
    // drag twice.
    recognizerAdded_ = true;
    auto pan = std::make_shared<platform::ui::PanGestureRecognizer>();
    pan->minimumNumberOfTouches = 1;
    pan->maximumNumberOfTouches = 1;
    std::weak_ptr<VolumeSlider> weak = std::static_pointer_cast<VolumeSlider>(shared_from_this());
    pan->addAction([weak](platform::ui::GestureRecognizer& recognizer) {
        auto self = weak.lock();
        if (!self)
            return;
        using State = platform::ui::GestureRecognizer::State;
        auto& panRecognizer = static_cast<platform::ui::PanGestureRecognizer&>(recognizer);
        // Began is handled like Changed, so the movement that started the pan already counts.
        if (recognizer.state() == State::Changed || recognizer.state() == State::Began)
            self->panChanged(panRecognizer.translationInView(self.get()).y);
        else if (recognizer.state() == State::Ended || recognizer.state() == State::Cancelled)
            self->panEnded();
    });
    addGestureRecognizer(pan);
}

// Stores the value as given, without limiting it, and leaves the knob where it is; callers that
// need the knob moved do that themselves.
void VolumeSlider::setVolume(float volume) {
    volume_ = volume;
    if (OnVolumeChangedBlock)
        OnVolumeChangedBlock(volume);
}

void VolumeSlider::turnUpToMaxVolume() {
    setVolume(1.0f);
    auto frame = volumeBt_->frame();
    // Uses the volume just stored: at 1 the factor is 0 and the knob sits at the top.
    frame.origin = {0, (bounds().height() - frame.height()) * (1 - volume_)};
    volumeBt_->setFrame(frame);
}

void VolumeSlider::touchesBegan(const platform::ui::TouchSet& touches, const platform::ui::Event& event) {
    // A touch beside the knob does not arm the slider, so panChanged ignores the pan that follows.
    if (!touches.empty() && volumeBt_->frame().contains(touches.front()->locationInView(this))) {
        canSlide_ = true;
        // Stays fixed during the drag, because the pan reports its whole translation each time and
        // not the latest step.
        currentY_ = float(volumeBt_->frame().minY());
    }
    View::touchesBegan(touches, event);
}

void VolumeSlider::touchesEnded(const platform::ui::TouchSet& touches, const platform::ui::Event& event) {
    canSlide_ = false;
    View::touchesEnded(touches, event);
}

void VolumeSlider::panChanged(double translationY) {
    if (!canSlide_)
        return;
    // The knob's top edge can move only this far. Zero or less would break the division below and
    // give clamp an upper bound under its lower one.
    const double travel = bounds().height() - volumeBt_->frame().height();
    if (travel <= 0)
        return;
    // With a height of 200 and a knob of 40 the travel is 160; from 40, a pan of 40 down gives y
    // 80 and volume 1 - 80 / 160 = 0.5.
    const double y = std::clamp(double(currentY_) + translationY, 0.0, travel);
    auto frame = volumeBt_->frame();
    frame.origin.y = y;
    volumeBt_->setFrame(frame);
    setVolume(float(1 - y / travel));
}

} // namespace controls
