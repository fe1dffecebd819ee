#pragma once
// The talk-to-me screen: the boy (character type 0) or the girl (type 1)
// waits for the child, listens while the walkie-talkie's talk button is held,
// repeats the child's words in a raised voice (the recording through the voice
// effect, then played 6 or 11 semitones up over OpenAL) and answers with a
// random clip of gibberish. A tap on the waiting character makes it invite the
// child to talk. While the output volume is below 0.2 the root screen's
// warning banner is shown through onUpdateErrorView.
//
// The view does not record: the walkie-talkie's character events reach it
// through the root screen, which sets startTime and endTime before a clip that
// was not silent and resets it when the mode changes. It is made from the nib
// "SinglePlayerView" (loadFromNib, or any load of the nib after
// registerLayoutClasses: the view finds its parts by their accessibility
// names once it is awake). Only the character takes touches; the rest of the
// view lets them through to what lies behind. Main thread only.
#include "app/screens/WalkieTalkieBaseView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Image.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class AudioPlayer;
class Timer;
} // namespace platform
namespace platform::ui {
class Animation;
class ImageView;
class TapGestureRecognizer;
} // namespace platform::ui

namespace screens {

class SinglePlayerView : public WalkieTalkieBaseView {
public:
    // The view's states (singlePlayerMode).
    enum Mode : int {
        kModeNone = 0,
        kModeWaiting = 1,
        kModeListening = 2,
        kModeRepeating = 3,
        kModeReplying = 4
    };
    // One name per character, indexed by lastCharacterType: [0] boy, [1] girl.
    using NameList = std::array<std::string, 2>;
    // The pictures and sounds the view loads. Animations are base names of
    // numbered frames; a clip's file is "<prefix><n>.mp3".
    struct Resources {
        NameList waiting{"boy-idle-waiting", "girl-idle-waiting"};
        NameList inviting{"boy-idle-talking", "girl-idle-talking"};
        NameList listening{"boy-input-up", "girl-input-up"};
        NameList repeatingFirst{"boy-input-listening_A", "girl-input-listening_A"};
        NameList repeatingSecond{"boy-input-listening_B", "girl-input-listening_B"};
        NameList replying{"boy-reply", "girl-reply"};
        NameList invitationPrefix{"boy_sound_talk_to_me", "girl_sound_talk_to_me"}; // n = 1 ... 4
        NameList gibberishPrefix{"boy_gibberish_0", "female_gibberish_0"};          // n = 1 ... 5
    };
    static constexpr int kInvitationClips = 4;
    static constexpr int kGibberishClips = 5;
    static constexpr int kTuneinFrames = 8;
    // The replay's pitch for the boy and for the girl.
    static constexpr int kBoySemitones = 6;
    static constexpr int kGirlSemitones = 11;
    // The voice effect before the replay: no pitch change, all wet, 15 dB louder.
    static constexpr int kEffectSemitones = 0;
    static constexpr int kEffectWetness = 100;
    static constexpr int kEffectGain = 15;
    // The replay ends this long after the clip's length from its first loud moment.
    static constexpr double kReplayTailSeconds = 0.5;
    // Below this output volume the warning banner shows.
    static constexpr float kLowVolume = 0.2f;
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

    int singlePlayerMode() const { return singlePlayerMode_; }
    // Nothing when m is the current state; otherwise stores it and runs its entry actions.
    void setSinglePlayerMode(int m);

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

    // The invitation, the gibberish reply (null when none was made).
    const std::shared_ptr<platform::AudioPlayer>& talkeToMePlayer() const { return talkeToMePlayer_; }
    const std::shared_ptr<platform::AudioPlayer>& player() const { return player_; }
    // Whether the pitched replay holds the process's shared OpenAL player.
    bool playerDistorted() const { return playerDistorted_; }
    const std::shared_ptr<platform::Timer>& stopTimer() const { return stopTimer_; }

    unsigned lastCharacterType() const { return lastCharacterType_; }
    // Types other than 0 and 1 are ignored.
    void setLastCharacterType(unsigned type);
    bool volumeTooLow() const { return volumeTooLow_; }

    const Resources& resources() const { return resources_; }
    void setResources(Resources resources) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
        resources_ = std::move(resources);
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
    // The recording through the voice effect, replayed at the character's pitch until the stop timer.
    void playDistorted();
    void stopDistortedAtEndOfClip();
    // A random gibberish clip of the character.
    void animateBubbleOfType(unsigned type);
    void audioPlayerDidFinishPlaying(platform::AudioPlayer& finished, bool successfully);

    void deviceVolumeChanged(const platform::Notification& notification);
    void checkVolumeStatus();
    void updateErrorView();
    // The end of the tune-in flicker.
    void animationDidStop(const platform::ui::Animation& animation, bool finished);

private:
    std::weak_ptr<SinglePlayerView> weakSelf();
    // The parts, the view woken first if nobody did.
    platform::ui::ImageView& character();
    platform::ui::ImageView& tunein();
    std::shared_ptr<platform::AudioPlayer> playClip(const std::string& fileName);
    void stopPlayer(const std::shared_ptr<platform::AudioPlayer>& player);
    void setTapEnabled(bool enabled);
    void observeVolume();
    void stopObservingVolume();
    void stopReplay();
    static void callIfSet(const Block& block);

    std::shared_ptr<platform::ui::View> photoViewContainer_;
    std::shared_ptr<platform::ui::ImageView> characterImgView_;
    std::shared_ptr<platform::ui::ImageView> tuneinView_;
    std::vector<platform::ui::ImagePtr> tuneinAnimationImages_;
    std::shared_ptr<platform::ui::TapGestureRecognizer> characterIdleTapGesture_;
    bool awake_ = false;

    int singlePlayerMode_ = kModeNone;
    float startTime_ = 0;
    float endTime_ = 0;
    unsigned lastCharacterType_ = 0;
    bool volumeTooLow_ = false;
    std::function<void(bool)> onUpdateSpeakEnabled_;
    std::function<void(float)> onUpdateErrorView_;
    Resources resources_;

    std::shared_ptr<platform::AudioPlayer> talkeToMePlayer_;
    std::shared_ptr<platform::AudioPlayer> player_;
    bool playerDistorted_ = false;
    std::shared_ptr<platform::Timer> stopTimer_;
    std::shared_ptr<platform::Timer> phaseTimer_; // the second phase of the repeating animation
    platform::NotificationCenter::Token volumeObservation_ = 0;
    // Counts tune-in flickers, so that the end of one that was replaced is not taken for the current one's.
    int64_t flicker_ = 0;
};

} // namespace screens
