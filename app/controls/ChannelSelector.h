#pragma once
// The rotary mode dial: a picture ("wt-dial") turned to the angle of the
// selected position. Selecting a position turns the dial there (0.1 s per
// position of distance) and reports the position when the turn ends. Swipes
// and taps walk it one position at a time; which gestures drive them is the
// hosting face's choice.
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <vector>

namespace controls {

class ChannelSelector : public platform::ui::View {
public:
    using View::View;
    std::string className() const override { return "ChannelSelector"; }

    void setupWithNumbersOfChannels(int channels, std::vector<float> radians);
    int selectedChannel() const { return selectedChannel_; }
    // Ignored unless 1 ≤ position ≤ channels; nothing happens for the current position.
    void setSelectedChannel(int position);
    std::function<void(int)> OnChannelSelected;

    int channels() const { return channels_; }
    bool canSelectChannel() const { return canSelectChannel_; }
    int direction() const { return direction_; }
    const std::vector<float>& radians() const { return radians_; }
    const std::shared_ptr<platform::ui::ImageView>& dial() const { return dial_; }

    void moveUp();
    void moveDown();
    void move();
    // Gesture actions.
    void onSwipeUp();
    void onSwipeDown();
    void onTap();

private:
    int selectedChannel_ = 0;
    int channels_ = 0;
    std::shared_ptr<platform::ui::ImageView> dial_;
    bool canSelectChannel_ = false;
    int direction_ = 1;
    std::vector<float> radians_;
    unsigned turn_ = 0; // tells the current turn from one it replaced
};

} // namespace controls
