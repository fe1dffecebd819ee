#pragma once
// The title screen laid over the root screen at launch. It plays an animated
// title (the background drops in, the banner slides in, three pictures pop up
// with sounds), then offers a pulsing Play button, a more-apps button held
// for three seconds, a parents action and the cross-promotion corner. Play
// opens a pair of sliding doors over the walkie-talkie and takes the intro
// away. The root screen reacts through five blocks, each called only when set.
// Main thread only.

#include "app/controls/LongTouchView.h"
#include "app/screens/BaseViewController.h"
#include "platform/runloop/SequenceAffinity.h"

#include <functional>
#include <memory>

namespace platform::ui {
class Button;
class ImageView;
class View;
} // namespace platform::ui

namespace screens {

class XPromoBrowser;

class IntroViewController : public BaseViewController, public controls::LongTouchViewDelegate {
public:
    using Block = std::function<void()>;
    using ImageViewRef = std::weak_ptr<platform::ui::ImageView>;

    static constexpr double kHoldLimit = 3.0;
    static constexpr double kHintSeconds = 1.5;

    // Registers the class (and the hold button it lays out) for the storyboards.
    static void registerLayoutClasses();

    IntroViewController();
    std::string className() const override { return "IntroViewController"; }
    std::optional<std::string> screenName() const override { return "Intro"; }

    void viewDidLoad() override;
    void didReceiveMemoryWarning() override { BaseViewController::didReceiveMemoryWarning(); }

    // The title: waiting positions, the entrance, and its end.
    void prepareIntroForAnimation();
    void animateIntroIn();
    void onIntroAnimationPlayed();
    void lightUpDoorLights();
    // Play: the title fades, the doors slide open, the intro goes.
    void onPlay(platform::ui::View* sender);

    void setupXPromoBrowser();
    void removeXPromoBrowser();

    // The parents action.
    void onForParent(platform::ui::View* sender);
    // The more-apps button's report (its limit when reached, 0 on release).
    void touchEndedWithDuration(double seconds) override;
    void onShareAppInviting(platform::ui::View* sender);

    // Blocks for the root screen.
    void setOnBeforePlaySetup(Block block) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        onBeforePlaySetup_ = std::move(block);
    }
    void setOnAfterPlaySetup(Block block) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        onAfterPlaySetup_ = std::move(block);
    }
    const Block& onIntroFinished() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        return onIntroFinished_;
    }
    void setOnIntroFinished(Block block) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        onIntroFinished_ = std::move(block);
    }
    void setOnGoToParent(Block block) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        onGoToParent_ = std::move(block);
    }
    void setOnOpenMoreAppStoreAction(Block block) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        onOpenMoreAppStoreAction_ = std::move(block);
    }

    bool showAppStore() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        return showAppStore_;
    }
    void setShowAppStore(bool show) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        showAppStore_ = show;
    }

    bool isIntroAnimated() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        return introAnimated_;
    }

    // The storyboard's views (held weakly) and the controller's own.
    std::shared_ptr<platform::ui::ImageView> doorLeftView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        return doorLeftView_.lock();
    }
    std::shared_ptr<platform::ui::ImageView> doorRightView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        return doorRightView_.lock();
    }
    std::shared_ptr<platform::ui::Button> playButton() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        return playButton_.lock();
    }
    std::shared_ptr<platform::ui::ImageView> doorFrameView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        return doorFrameView_.lock();
    }
    std::shared_ptr<platform::ui::ImageView> blueLightDot() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        return blueLightDot_.lock();
    }
    std::shared_ptr<platform::ui::ImageView> yelloLightDot() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        return yelloLightDot_.lock();
    }
    std::shared_ptr<platform::ui::ImageView> orangeLightDot() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        return orangeLightDot_.lock();
    }
    std::shared_ptr<platform::ui::ImageView> introBackgroundView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        return introBackgroundView_.lock();
    }
    std::shared_ptr<platform::ui::ImageView> introGreenThingyView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        return introGreenThingyView_.lock();
    }
    std::shared_ptr<platform::ui::ImageView> introLabBannerView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        return introLabBannerView_.lock();
    }
    std::shared_ptr<platform::ui::ImageView> introZebloView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        return introZebloView_.lock();
    }
    const std::shared_ptr<platform::ui::ImageView>& holdSecondsImgView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        return holdSecondsImgView_;
    }
    const std::shared_ptr<controls::LongTouchView>& forParentBtn() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        return forParentBtn_;
    }
    const std::shared_ptr<XPromoBrowser>& xpromoBrowser() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        return xpromoBrowser_;
    }

    // How the title's sounds are played (by the sound table's number);
    // SoundManager's by default. Tests listen here.
    using SoundPlayer = std::function<void(int sound)>;
    void setSoundPlayer(SoundPlayer player) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        playSound_ = std::move(player);
    }

private:
    std::weak_ptr<IntroViewController> weakSelf();
    void playSound(int sound) const WT_REQUIRES(sequence_);
    void localizeTexts() WT_REQUIRES(sequence_);
    void showTitleAsPlayed() WT_REQUIRES(sequence_);
    void wobbleGreenThingy() WT_REQUIRES(sequence_);
    void pulsePlayButton() WT_REQUIRES(sequence_);
    void openDoors() WT_REQUIRES(sequence_);
    void passThroughDoorFrame() WT_REQUIRES(sequence_);
    static void call(const Block& block);

    WT_SEQUENCE_AFFINITY(sequence_);
    ImageViewRef doorLeftView_ WT_GUARDED_BY(sequence_), doorRightView_ WT_GUARDED_BY(sequence_), doorFrameView_ WT_GUARDED_BY(sequence_);
    std::weak_ptr<platform::ui::Button> playButton_ WT_GUARDED_BY(sequence_);
    ImageViewRef blueLightDot_ WT_GUARDED_BY(sequence_), yelloLightDot_ WT_GUARDED_BY(sequence_), orangeLightDot_ WT_GUARDED_BY(sequence_);
    ImageViewRef introBackgroundView_ WT_GUARDED_BY(sequence_), introGreenThingyView_ WT_GUARDED_BY(sequence_), introLabBannerView_ WT_GUARDED_BY(sequence_), introZebloView_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::ImageView> holdSecondsImgView_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<controls::LongTouchView> forParentBtn_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<XPromoBrowser> xpromoBrowser_ WT_GUARDED_BY(sequence_);
    bool showAppStore_ WT_GUARDED_BY(sequence_) = false;
    bool introAnimated_ WT_GUARDED_BY(sequence_) = false;
    bool introAnimationPlayed_ WT_GUARDED_BY(sequence_) = false;
    Block onBeforePlaySetup_ WT_GUARDED_BY(sequence_), onAfterPlaySetup_ WT_GUARDED_BY(sequence_), onIntroFinished_ WT_GUARDED_BY(sequence_), onGoToParent_ WT_GUARDED_BY(sequence_),
        onOpenMoreAppStoreAction_ WT_GUARDED_BY(sequence_);
    SoundPlayer playSound_ WT_GUARDED_BY(sequence_);
};

} // namespace screens
