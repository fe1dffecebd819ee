/*
 * Turns a dial picture to a stored angle and treats the turn's end, not its start, as the moment
 * the selection changes. Swipes and taps choose a direction, move() turns that into a step up or
 * down, and both steps go through setSelectedChannel. Setup must come first: until then the
 * channel count is 0 and every position is refused.
 */
#include "app/controls/ChannelSelector.h"

#include "platform/foundation/Log.h"

#include <cstdlib>

namespace controls {

using platform::ui::AffineTransform;

void ChannelSelector::setupWithNumbersOfChannels(int channels, std::vector<float> radians) {
    channels_ = channels;
    radians_ = std::move(radians);
    setBackgroundColor(platform::ui::Color::clear());
    if (dial_)
        dial_->removeFromSuperview();
    dial_ = std::make_shared<platform::ui::ImageView>(platform::ui::Image::named("wt-dial"));
    dial_->setFrame(bounds());
    addSubview(dial_);
    direction_ = 1;
    canSelectChannel_ = true;
}

void ChannelSelector::setSelectedChannel(int position) {
    if (position < 1 || position > channels_)
        return;
    // Before the first selection the current position is 0, so going to position 3 counts as a
    // distance of 3 and takes 0.3 s.
    const int distance = std::abs(position - selectedChannel_);
    platform::Log::writeFormat("diff: %d selectedChannel: %d", distance, position);
    if (distance == 0)
        return;
    // Positions count from 1 and angles from 0; a position without an angle in the list turns the
    // dial to 0.
    const float angle = size_t(position - 1) < radians_.size() ? radians_[size_t(position - 1)] : 0.0f;
    const double duration = double(float(distance) * 0.1f);
    std::weak_ptr<ChannelSelector> weak = std::static_pointer_cast<ChannelSelector>(shared_from_this());
    const unsigned turn = ++turn_;
    View::animate(
        duration,
        [weak, angle] {
            if (auto self = weak.lock(); self && self->dial_)
                self->dial_->setTransform(AffineTransform::rotation(double(angle)));
        },
        [weak, position, turn](bool) {
            auto self = weak.lock();
            // A turn replaced by a newer one does not report its position.
            if (!self || turn != self->turn_)
                return;
            // Updated only here, so a gesture made during a turn still steps from the position the
            // dial left.
            self->selectedChannel_ = position;
            if (self->OnChannelSelected)
                self->OnChannelSelected(position);
        });
}

void ChannelSelector::moveUp() {
    if (selectedChannel_ > 1) {
        canSelectChannel_ = false;
        setSelectedChannel(selectedChannel_ - 1);
    }
}

void ChannelSelector::moveDown() {
    if (selectedChannel_ < channels_) {
        canSelectChannel_ = false;
        setSelectedChannel(selectedChannel_ + 1);
    }
}

void ChannelSelector::move() {
    if (direction_ < 1)
        moveUp();
    else
        moveDown();
}

// Steps towards 1, except at 1 itself, where it turns round and goes to 2.
void ChannelSelector::onSwipeUp() {
    direction_ = selectedChannel_ == 1 ? 1 : -1;
    move();
}

// Steps towards the last position; there it turns round and goes back one.
void ChannelSelector::onSwipeDown() {
    direction_ = selectedChannel_ < channels_ ? 1 : -1;
    move();
}

// Between the ends the direction is kept, so repeated taps walk back and forth: with 4 channels 1,
// 2, 3, 4, 3, 2, 1.
void ChannelSelector::onTap() {
    if (selectedChannel_ >= channels_)
        direction_ = -1;
    else if (selectedChannel_ == 1)
        direction_ = 1;
    move();
}

} // namespace controls
