#pragma once
// The walkie-talkie on the home screen: it owns the current mode, one audio
// engine for its whole life and the multi-player session, which runs while
// the multi-player mode is on (the protocol lives there: this class hands it
// the engine's network reports and the talk button's press and release). This
// class holds the modes, the dial and the talk button's steps. The drawn part
// (the face from the layout "WalkieTalkieView": dial, channel buttons, talk
// button, antenna) attaches to the same object through loadFace(); without a
// face (the headless application) the talk button and the other buttons are
// their enabled states alone. Main thread only.

#include "app/audio/AudioEngineDelegate.h"
#include "app/screens/TalkSound.h"
#include "app/screens/WalkieTalkieObserver.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/LayoutOwner.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {
class AudioEngine;
}
namespace session {
class WalkieTalkieSession;
}
namespace controls {
class ChannelSelector;
}
namespace platform {
class AudioPlayer;
}
namespace platform::ui {
class Button;
class GestureRecognizer;
class ImageView;
class View;
} // namespace platform::ui

namespace screens {

// An on/off state that shows itself on a control once one is attached.
class ShownFlag {
public:
    explicit ShownFlag(bool value) : value_(value) {}
    ShownFlag& operator=(bool value) {
        value_ = value;
        if (show_)
            show_(value);
        return *this;
    }
    operator bool() const { return value_; }
    void showOn(std::function<void(bool)> show) {
        show_ = std::move(show);
        if (show_)
            show_(value_);
    }

private:
    bool value_;
    std::function<void(bool)> show_;
};

class WalkieTalkieView : public app::AudioEngineDelegate,
                         public platform::ui::LayoutOwner,
                         public std::enable_shared_from_this<WalkieTalkieView> {
public:
    enum Mode : int {
        kModeNone = -1,
        kModeBoy = 0,
        kModeGirl = 1,
        kModeVoiceMessage = 2,
        kModeMultiPlayer = 3
    };

    // The length of the quiet talk sound of tests, and the delay between a
    // release and the end of sending. The end of a talk is announced once its
    // last audio has been sent: on the ordered connection nothing of the talk
    // can follow it.
    static constexpr double kTalkSoundSeconds = 0.2;
    static constexpr double kStopSendingDelay = 0.2;
    // After a release in the other modes: the wait before the disk recording
    // stops (longer for a voice message), then before the buttons come back.
    static constexpr double kStopRecordingDelay = 0.5;
    static constexpr double kStopVoiceRecordingDelay = 1.0;
    static constexpr double kButtonsBackDelay = 0.2;
    static constexpr const char* kTalkSoundFile = "wt_speak.aif";
    static constexpr const char* kDialSoundFile = "dial_tapped.aif";
    static constexpr const char* kIntroAnimationKey = "interactIndicatorAnimation";
    // The dial's angle for each channel (mode + 1).
    static const std::vector<float>& channelRadians();

    // Without a face; loadFace() gives it one.
    static std::shared_ptr<WalkieTalkieView> create();
    // Loads the face from the layout "WalkieTalkieView" (its first view) and
    // sets it up; throws platform::ui::LayoutError when the layout is broken.
    std::shared_ptr<platform::ui::View> loadFace();
    const std::shared_ptr<platform::ui::View>& face() const { return face_; }
    // Where the face's body (the layout's picture named "body") begins below
    // the antenna, in the face's coordinates; 0 without a face.
    double bodyTop() const;
    ~WalkieTalkieView() override;
    WalkieTalkieView(const WalkieTalkieView&) = delete;
    WalkieTalkieView& operator=(const WalkieTalkieView&) = delete;

    // The observer hears every event, the session's included (held weakly).
    void setObserver(std::weak_ptr<WalkieTalkieObserver> observer);
    // Creates the audio engine recording to `path` (a previous one is released).
    void setAudioRecordingPath(const std::string& path);
    const std::string& audioRecordingPath() const { return audioRecordingPath_; }
    std::shared_ptr<app::AudioEngine> audioEngine() const { return audioEngine_; }
    // The recording's file (empty without an engine); in the voice-message
    // mode, plays it back from the disk.
    std::string recordingURL() const;
    void playFromDisk();
    // The talk sound of every press from now on (by default a quiet one of kTalkSoundSeconds).
    void setTalkSoundFactory(TalkSoundFactory factory) { talkSoundFactory_ = std::move(factory); }

    int walkieTalkieMode() const { return walkieTalkieMode_; }
    // Stores the mode and sets it up: the multi-player mode starts the
    // session; every other mode stops it.
    void setWalkieTalkieMode(int mode);
    // Tells the observer which mode has been chosen.
    void notifyChannelSwitched();

    // Choosing a mode on the face: a channel button's tap (with the dial's
    // sound), a button selected in code, the dial reporting a channel.
    void onChannelButtonTap(platform::ui::Button& button);
    void channelButtonSelected(platform::ui::Button& button);
    void onBoyGotSelected();
    void selectDefault();
    void onChannelSelected(int channel);
    // Touches inside this rectangle of the face fall through it.
    void setClickPassingThroughRect(const platform::ui::Rect& rect);
    const platform::ui::Rect& clickPassingThroughRect() const { return clickPassingThroughRect_; }

    // The talk button's animations.
    void pulseSpeakButton();
    void resetSpeakButton();
    void introAnimateSpeakButton();
    void stopIntroAnimateSpeakButton();

    // The face's parts (null without a face).
    const std::shared_ptr<platform::ui::Button>& speakButton() const { return speakButton_; }
    const std::shared_ptr<controls::ChannelSelector>& channelSelector() const { return channelSelector_; }
    const std::vector<std::shared_ptr<platform::ui::Button>>& channelButtons() const {
        return channelButtons_;
    }
    const std::shared_ptr<platform::ui::ImageView>& antennaWaveView() const { return antennaWaveView_; }

    // The talk button's press and release (touch-cancel counts as a release).
    void onSpeakButtonPushed();
    void onSpeakButtonReleased();

    bool isSpeakButtonEnabled() const { return speakButtonEnabled_; }
    bool areOtherButtonsEnabled() const { return otherButtonsEnabled_; }
    bool isAntennaWaveShown() const { return antennaWaveShown_; }
    void updateSpeakEnabled(bool enabled);
    void updateOtherButtonsEnabled(bool enabled);

    // The multi-player protocol, running while the mode is on.
    const std::shared_ptr<session::WalkieTalkieSession>& session() const { return session_; }

    // AudioEngineDelegate
    void audioDataReadyToSend(const platform::Data& data) override;
    void onNetworkPlaybackDidFinish() override;
    std::optional<platform::Data> getAudioDataWithMaxLength(unsigned maxLength) override;
    bool audioDetectedAboveThreshold() override;

protected:
    // Made by create() (or a subclass's own factory): it works only when a shared pointer owns it.
    WalkieTalkieView();

private:
    std::shared_ptr<WalkieTalkieObserver> observer() const { return observer_.lock(); }
    // The talk button's steps.
    void recordPermissionAnswered(uint64_t press, bool granted);
    void prepareAudioRecording();
    void playSpeakButtonPushedSound();
    void talkSoundDidFinish(const std::shared_ptr<TalkSound>& sound);
    void startTalk();
    void releaseTalk();
    void stopAfterShortDelay(int mode);
    void setup();
    // The dial's tap and swipes, on the dial itself.
    void attachDialGestures();
    void playDialSwitchTappedSound();
    void setAntennaWaveShown(bool shown);
    void setSpeakButtonImages(const char* base);
    void removeSpeakButtonAnimations();

    std::weak_ptr<WalkieTalkieObserver> observer_;
    std::shared_ptr<app::AudioEngine> audioEngine_;
    std::string audioRecordingPath_;
    TalkSoundFactory talkSoundFactory_ = bundledTalkSound(kTalkSoundFile);
    int walkieTalkieMode_ = kModeNone;

    ShownFlag speakButtonEnabled_{true};
    bool otherButtonsEnabled_ = true;
    bool antennaWaveShown_ = false;

    // The face and its outlets.
    std::shared_ptr<platform::ui::View> face_;
    std::shared_ptr<platform::ui::Button> speakButton_;
    std::shared_ptr<controls::ChannelSelector> channelSelector_;
    std::shared_ptr<platform::ui::Button> btnChannelBoy_, btnChannelGirl_, btnChannelEmail_, btnChannelMulti_;
    std::shared_ptr<platform::ui::ImageView> antennaView_;
    std::shared_ptr<platform::ui::ImageView> antennaWaveView_;
    std::vector<std::shared_ptr<platform::ui::Button>> channelButtons_;
    platform::ui::Rect clickPassingThroughRect_;
    std::shared_ptr<platform::AudioPlayer> dialSwitchTappedPlayer_;
    std::vector<std::shared_ptr<platform::ui::GestureRecognizer>> dialGestures_;

    // The current press of the talk button: its number, whether its talk has
    // not begun yet (permission asked, talk sound playing), and whether the
    // button was let go meanwhile (the talk then ends as soon as it begins).
    uint64_t press_ = 0;
    bool pressPending_ = false;
    bool releasedBeforeTalk_ = false;
    std::shared_ptr<TalkSound> speakPushedPlayer_;

    std::shared_ptr<session::WalkieTalkieSession> session_;
};

} // namespace screens
