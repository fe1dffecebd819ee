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
    const Block& onIntroFinished() const { return onIntroFinished_; }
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

    bool showAppStore() const { return showAppStore_; }
    void setShowAppStore(bool show) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        showAppStore_ = show;
    }

    bool isIntroAnimated() const { return introAnimated_; }

    // The storyboard's views (held weakly) and the controller's own.
    std::shared_ptr<platform::ui::ImageView> doorLeftView() const { return doorLeftView_.lock(); }
    std::shared_ptr<platform::ui::ImageView> doorRightView() const { return doorRightView_.lock(); }
    std::shared_ptr<platform::ui::Button> playButton() const { return playButton_.lock(); }
    std::shared_ptr<platform::ui::ImageView> doorFrameView() const { return doorFrameView_.lock(); }
    std::shared_ptr<platform::ui::ImageView> blueLightDot() const { return blueLightDot_.lock(); }
    std::shared_ptr<platform::ui::ImageView> yelloLightDot() const { return yelloLightDot_.lock(); }
    std::shared_ptr<platform::ui::ImageView> orangeLightDot() const { return orangeLightDot_.lock(); }
    std::shared_ptr<platform::ui::ImageView> introBackgroundView() const {
        return introBackgroundView_.lock();
    }
    std::shared_ptr<platform::ui::ImageView> introGreenThingyView() const {
        return introGreenThingyView_.lock();
    }
    std::shared_ptr<platform::ui::ImageView> introLabBannerView() const { return introLabBannerView_.lock(); }
    std::shared_ptr<platform::ui::ImageView> introZebloView() const { return introZebloView_.lock(); }
    const std::shared_ptr<platform::ui::ImageView>& holdSecondsImgView() const { return holdSecondsImgView_; }
    const std::shared_ptr<controls::LongTouchView>& forParentBtn() const { return forParentBtn_; }
    const std::shared_ptr<XPromoBrowser>& xpromoBrowser() const { return xpromoBrowser_; }

    // How the title's sounds are played (by the sound table's number);
    // SoundManager's by default. Tests listen here.
    using SoundPlayer = std::function<void(int sound)>;
    void setSoundPlayer(SoundPlayer player) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
        playSound_ = std::move(player);
    }

private:
    std::weak_ptr<IntroViewController> weakSelf();
    void playSound(int sound) const;
    void localizeTexts();
    void showTitleAsPlayed();
    void wobbleGreenThingy();
    void pulsePlayButton();
    void openDoors();
    void passThroughDoorFrame();
    static void call(const Block& block);

    ImageViewRef doorLeftView_, doorRightView_, doorFrameView_;
    std::weak_ptr<platform::ui::Button> playButton_;
    ImageViewRef blueLightDot_, yelloLightDot_, orangeLightDot_;
    ImageViewRef introBackgroundView_, introGreenThingyView_, introLabBannerView_, introZebloView_;
    std::shared_ptr<platform::ui::ImageView> holdSecondsImgView_;
    std::shared_ptr<controls::LongTouchView> forParentBtn_;
    std::shared_ptr<XPromoBrowser> xpromoBrowser_;
    bool showAppStore_ = false;
    bool introAnimated_ = false;
    bool introAnimationPlayed_ = false;
    Block onBeforePlaySetup_, onAfterPlaySetup_, onIntroFinished_, onGoToParent_, onOpenMoreAppStoreAction_;
    SoundPlayer playSound_;
    WT_SEQUENCE_AFFINITY(sequence_);
};

} // namespace screens
