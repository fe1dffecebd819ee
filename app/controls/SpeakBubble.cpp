/*
 * Shows a bubble that grows from a tiny scale about a pivot and shrinks away again, with a picture
 * view inside it. setupWithAnimName must run first: it places the bubble, leaves it hidden and
 * small, and picks what drives the picture, either a timed animation or audio level notifications.
 * In the timed mode show() brings up the bubble with its picture hidden and animate() reveals it;
 * in the level mode each notification swaps the picture.
 */
#include "app/controls/SpeakBubble.h"

#include "app/audio/AudioEngine.h"
#include "app/audio/LevelNumber.h"
#include "app/controls/ViewAnimations.h"
#include "platform/foundation/NotificationCenter.h"

namespace controls {

using platform::ui::AffineTransform;
using platform::ui::Image;

// Removal goes by the same address that was registered, and only sound-level mode registers one.
SpeakBubble::~SpeakBubble() {
    if (observing_)
        platform::NotificationCenter::defaultCenter().removeObserver(this);
}

std::string SpeakBubble::pictureNameForLevel(const std::string& name, double level) {
    // Tested from the loudest down, so the first match wins: 0.2 fails 0.36 but passes 0.18 and
    // gives picture 2.
    const int picture = level > 0.36 ? 3 : level > 0.18 ? 2 : level > 0.07 ? 1 : 0;
    return name + std::to_string(picture);
}

void SpeakBubble::setupWithAnimName(const std::string& name, float duration, platform::ui::Point animPoint,
                                    platform::ui::Point pivotPoint, bool animatesBasedOnSoundLevel) {
    animatesBasedOnSoundLevel_ = animatesBasedOnSoundLevel;
    layer().setAnchorPoint(pivotPoint);
    animName_ = name;
    // Moving the anchor point moves the view; shift it back so the bubble stays put.
    platform::ui::Rect frame = this->frame();
    // For a bubble 200 wide with pivot x 0, the origin moves by 200 * (0 - 0.5) = -100.
    frame.origin.x += frame.size.width * (pivotPoint.x - 0.5);
    setFrame(frame);
    setHidden(true);
    // The small scale is the start from which show() grows the bubble.
    setTransform(AffineTransform::scale(0.05));

    // Loaded in both modes, because its size also sets the frame of the animated picture; if it is
    // missing the size is zero.
    const auto still = Image::named(name + "0");
    auto view = std::make_shared<platform::ui::ImageView>();
    if (animatesBasedOnSoundLevel_) {
        view->setImage(still);
        // Setup may run again with another name; the flag keeps the bubble from registering twice.
        if (!observing_) {
            std::weak_ptr<SpeakBubble> weak = std::static_pointer_cast<SpeakBubble>(shared_from_this());
            platform::NotificationCenter::defaultCenter().addObserver(
                this, app::AudioEngine::kAudioLevelNotification, nullptr,
                [weak](const platform::Notification& notification) {
                    auto self = weak.lock();
                    // A notification whose object is not a LevelNumber yields null here and is
                    // ignored.
                    auto level = std::dynamic_pointer_cast<app::LevelNumber>(notification.object);
                    if (self && level)
                        self->onAudioLevel(double(level->floatValue()));
                });
            observing_ = true;
        }
    } else {
        view->setImage(Image::animatedNamed(name, double(duration)));
    }
    const auto size = still ? still->size() : platform::ui::Size{};
    const auto bounds = this->bounds();
    view->setFrame({animPoint.x * bounds.width(), animPoint.y * bounds.height(), size.width, size.height});
    if (animView_)
        animView_->removeFromSuperview();
    addSubview(view);
    animView_ = view;
}

void SpeakBubble::show() {
    // Done even when the bubble is already up, so another show() hides the frames again until
    // animate().
    if (!animatesBasedOnSoundLevel_ && animView_)
        animView_->setHidden(true);
    if (isShowing_)
        return;
    isShowing_ = true;
    animateInScaleElastic(*this, 0, 0.2f, [] {});
}

void SpeakBubble::hide() {
    if (!isShowing_)
        return;
    std::weak_ptr<SpeakBubble> weak = std::static_pointer_cast<SpeakBubble>(shared_from_this());
    View::animate(
        0.3, 0, platform::ui::AnimationOptions::CurveEaseOut,
        [weak] {
            if (auto self = weak.lock())
                self->setTransform(AffineTransform::scale(0.1));
        },
        [weak](bool) {
            if (auto self = weak.lock()) {
                // Hidden only once the shrink has ended, so that the shrink can be seen. The scale
                // stays at 0.1, and the next show() grows from there.
                self->setHidden(true);
                self->isShowing_ = false;
            }
        });
}

void SpeakBubble::animate() {
    if (!animatesBasedOnSoundLevel_ && animView_)
        animView_->setHidden(false);
}

void SpeakBubble::onAudioLevel(double level) {
    if (animView_)
        animView_->setImage(Image::named(pictureNameForLevel(animName_, level)));
}

} // namespace controls
