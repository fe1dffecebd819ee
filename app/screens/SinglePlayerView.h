#pragma once
// The talk-to-me screen: draws the character mode (session::
// CharacterModeController, which holds its workings: the clips, the voice
// effect and the replay, the volume warning and the statistics). The boy
// (character type 0) or the girl (type 1) tunes in and fades in, and its
// animation follows the mode; a tap on the waiting character goes to the
// controller. While the output volume is below 0.2 the root screen's warning
// banner is shown through onUpdateErrorView.
//
// The view does not record: the walkie-talkie's character events reach it
// through the root screen, which sets startTime and endTime before a clip that
// was not silent and resets it when the mode changes. It is made from the nib
// "SinglePlayerView" (loadFromNib, or any load of the nib after
// registerLayoutClasses: the view finds its parts by their accessibility
// names once it is awake). Only the character takes touches; the rest of the
// view lets them through to what lies behind. Main thread only.
#include "app/screens/WalkieTalkieBaseView.h"
#include "app/session/CharacterModeController.h"
#include "platform/ui/Image.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class Timer;
} // namespace platform
namespace platform::ui {
class Animation;
class ImageView;
class TapGestureRecognizer;
} // namespace platform::ui

namespace screens {

class SinglePlayerView : public WalkieTalkieBaseView, public session::CharacterModePresenter {
public:
    using Controller = session::CharacterModeController;
    // The mode's states (singlePlayerMode).
    static constexpr int kModeNone = Controller::kModeNone;
    static constexpr int kModeWaiting = Controller::kModeWaiting;
    static constexpr int kModeListening = Controller::kModeListening;
    static constexpr int kModeRepeating = Controller::kModeRepeating;
    static constexpr int kModeReplying = Controller::kModeReplying;
    // One name per character, indexed by lastCharacterType: [0] boy, [1] girl.
    using NameList = Controller::NameList;
    // The pictures the view loads: base names of numbered frames.
    struct Resources {
        NameList waiting{"boy-idle-waiting", "girl-idle-waiting"};
        NameList inviting{"boy-idle-talking", "girl-idle-talking"};
        NameList listening{"boy-input-up", "girl-input-up"};
        NameList repeatingFirst{"boy-input-listening_A", "girl-input-listening_A"};
        NameList repeatingSecond{"boy-input-listening_B", "girl-input-listening_B"};
        NameList replying{"boy-reply", "girl-reply"};
    };
    static constexpr int kTuneinFrames = 8;
    static constexpr double kErrorViewSeconds = 0.3;
    static constexpr double kTuneinSeconds = 1.0;
    static constexpr double kFadeInSeconds = 0.3;
    static constexpr double kSlideSeconds = 0.3;
    static constexpr const char* kNibName = "SinglePlayerView";
    static constexpr const char* kTuneinAnimationKey = "tunein_animation";
    static constexpr const char* kTuneinAnimationIdKey = "id";
    static constexpr const char* kTuneinAnimationId = "tunein_animation_id";

    // Makes "SinglePlayerView" known to layout files; call before loading one that names it.
    static void registerLayoutClasses();
    // The first view of the nib, awake; throws platform::ui::LayoutError when the nib is broken.
    static std::shared_ptr<SinglePlayerView> loadFromNib();

    explicit SinglePlayerView(const platform::ui::Rect& frame = {});
    ~SinglePlayerView() override;
    std::string className() const override { return "SinglePlayerView"; }

    // Binds the parts by their accessibility names ("photoViewContainer",
    // "characterImgView", "tuneinView"), making any that is missing, loads the
    // tune-in frames and puts the tap on the character. Runs once; moving the
    // view into a superview wakes it when nobody did.
    void awakeFromNib();
    void didMoveToSuperview() override;
    platform::ui::View* hitTest(platform::ui::Point point, const platform::ui::Event* event) override;

    // The parts.
    const std::shared_ptr<platform::ui::View>& photoViewContainer() const { return photoViewContainer_; }
    const std::shared_ptr<platform::ui::ImageView>& characterImgView() const { return characterImgView_; }
    const std::shared_ptr<platform::ui::ImageView>& tuneinView() const { return tuneinView_; }
    const std::vector<platform::ui::ImagePtr>& tuneinAnimationImages() const {
        return tuneinAnimationImages_;
    }
    const std::shared_ptr<platform::ui::TapGestureRecognizer>& characterIdleTapGesture() const {
        return characterIdleTapGesture_;
    }

    // The mode's workings, made with the application's services.
    const std::shared_ptr<Controller>& controller() const { return controller_; }
    int singlePlayerMode() const { return controller_->mode(); }
    unsigned lastCharacterType() const { return controller_->characterType(); }

    // The last clip's first loud moment and its length from there, in seconds.
    float startTime() const { return startTime_; }
    void setStartTime(float seconds) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
        startTime_ = seconds;
    }
    float endTime() const { return endTime_; }
    void setEndTime(float seconds) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
        endTime_ = seconds;
    }

    // Set by the root screen: the talk button's enabled state (not called by
    // this view) and the warning banner's alpha.
    const std::function<void(bool)>& onUpdateWalkieTalkieSpeakEnabled() const {
        return onUpdateSpeakEnabled_;
    }
    void setOnUpdateWalkieTalkieSpeakEnabled(std::function<void(bool)> block) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
        onUpdateSpeakEnabled_ = std::move(block);
    }
    const std::function<void(float)>& onUpdateErrorView() const { return onUpdateErrorView_; }
    void setOnUpdateErrorView(std::function<void(float alpha)> block) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
        onUpdateErrorView_ = std::move(block);
    }

    // The character events (a press that begins while the character listens,
    // repeats or answers starts the talk afresh).
    void onCharacterChannelSelectedWithType(unsigned type) override;
    void onPrepareToSpeakCharacter(unsigned type) override;
    void onCharacterSpeakStarted(unsigned type) override;
    void onCharacterSpeakStopped(unsigned type) override;
    void onCharacterSpeakStoppedAndClipWasSilent(unsigned type) override;
    void onCharacterAudioDetected() override;

    // Stops the players, the replay, the timers and the volume observation and
    // hides the banner; the state keeps its value.
    void reset() override;

    // The tune-in flicker, then the character fades in.
    void displayCharacterView();
    // The character becomes transparent at once.
    void hideCharacterView();
    // Slides the character down out of sight, then runs the completion (may be empty).
    void hideCharacterView(Block completion);
    // Slides it back.
    void showCharacterView();
    // Slides it out and back in.
    void slideInCharacterOfType(unsigned type);

    // The character's animation of the list's entry for lastCharacterType:
    // 2 entries × 0.5 s / speed per cycle.
    void animateCharacter(const NameList& names, float speed);
    // The first list's animation (as the highlighted image) for its cycle's
    // length, then the second's.
    void animateCharacterTwoPhase(const NameList& first, const NameList& second, float speed);
    void unHighlightCharacter();

    // The tap on the waiting character: the invitation.
    void onPressCharacter();
    // The end of the tune-in flicker.
    void animationDidStop(const platform::ui::Animation& animation, bool finished);

    // What the controller has the screen show.
    void showMode(int mode) override;
    void showPose(Pose pose) override;
    void showLowVolume(bool tooLow) override;
    void showStopped() override;

private:
    std::weak_ptr<SinglePlayerView> weakSelf();
    // The parts, the view woken first if nobody did.
    platform::ui::ImageView& character();
    platform::ui::ImageView& tunein();
    void setTapEnabled(bool enabled);
    static void callIfSet(const Block& block);

    std::shared_ptr<platform::ui::View> photoViewContainer_;
    std::shared_ptr<platform::ui::ImageView> characterImgView_;
    std::shared_ptr<platform::ui::ImageView> tuneinView_;
    std::vector<platform::ui::ImagePtr> tuneinAnimationImages_;
    std::shared_ptr<platform::ui::TapGestureRecognizer> characterIdleTapGesture_;
    bool awake_ = false;

    std::shared_ptr<Controller> controller_;
    float startTime_ = 0;
    float endTime_ = 0;
    std::function<void(bool)> onUpdateSpeakEnabled_;
    std::function<void(float)> onUpdateErrorView_;
    const Resources resources_;

    std::shared_ptr<platform::Timer> phaseTimer_; // the second phase of the repeating animation
    // Counts tune-in flickers, so that the end of one that was replaced is not taken for the current one's.
    int64_t flicker_ = 0;
};

} // namespace screens
