#pragma once
// The walkie-talkie on the home screen, as drawn: the face from the layout
// "WalkieTalkieView" (dial, channel buttons, talk button, antenna), attached
// through loadFace(). The workings (the mode, the audio engine, the
// multi-player session and the talk button's steps) are its controller's
// (app/session); this class turns the dial and the channel buttons into mode
// changes, forwards the talk button's touches and presents the controller's
// state. Without a face (the headless application) the controller's state is
// all there is. Main thread only (checked in debug builds).

#include "app/session/TalkSound.h"
#include "app/session/WalkieTalkieController.h"
#include "app/session/WalkieTalkieObserver.h"
#include "platform/runloop/SequenceAffinity.h"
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

class WalkieTalkieView : public session::WalkieTalkiePresenter,
                         public platform::ui::LayoutOwner,
                         public std::enable_shared_from_this<WalkieTalkieView> {
public:
    using Controller = session::WalkieTalkieController;
    enum Mode : int {
        kModeNone = Controller::kModeNone,
        kModeBoy = Controller::kModeBoy,
        kModeGirl = Controller::kModeGirl,
        kModeVoiceMessage = Controller::kModeVoiceMessage,
        kModeMultiPlayer = Controller::kModeMultiPlayer
    };
    static constexpr double kTalkSoundSeconds = Controller::kTalkSoundSeconds;
    static constexpr double kStopSendingDelay = Controller::kStopSendingDelay;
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
    const std::shared_ptr<platform::ui::View>& face() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieView");
        return face_;
    }
    // Where the face's body (the layout's picture named "body") begins below
    // the antenna, in the face's coordinates; 0 without a face.
    double bodyTop() const;
    ~WalkieTalkieView() override;
    WalkieTalkieView(const WalkieTalkieView&) = delete;
    WalkieTalkieView& operator=(const WalkieTalkieView&) = delete;

    // The workings behind the face (made with the view, for its life).
    const std::shared_ptr<Controller>& controller() const { return controller_; }
    // The controller's, for the screens that hold this view.
    void setObserver(std::weak_ptr<session::WalkieTalkieObserver> observer);
    void setAudioRecordingPath(const std::string& path);
    const std::string& audioRecordingPath() const;
    std::shared_ptr<app::AudioEngine> audioEngine() const;
    std::string recordingURL() const;
    void playFromDisk();
    void setTalkSoundFactory(session::TalkSoundFactory factory);

    int walkieTalkieMode() const;
    // The controller's mode, and the talk button's pictures and animations for it.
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

    // The talk button's animations.
    void pulseSpeakButton();
    void resetSpeakButton();
    void introAnimateSpeakButton();
    void stopIntroAnimateSpeakButton();

    // The face's parts (null without a face).
    const std::shared_ptr<platform::ui::Button>& speakButton() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieView");
        return speakButton_;
    }
    const std::shared_ptr<controls::ChannelSelector>& channelSelector() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieView");
        return channelSelector_;
    }
    const std::vector<std::shared_ptr<platform::ui::Button>>& channelButtons() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieView");
        return channelButtons_;
    }
    const std::shared_ptr<platform::ui::ImageView>& antennaWaveView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieView");
        return antennaWaveView_;
    }

    // The talk button's press and release (touch-cancel counts as a release), for the controller.
    void onSpeakButtonPushed();
    void onSpeakButtonReleased();

    // The controller's state.
    bool isSpeakButtonEnabled() const;
    bool areOtherButtonsEnabled() const;
    bool isAntennaWaveShown() const;
    void updateSpeakEnabled(bool enabled);

    // The multi-player protocol, running while the mode is on.
    const std::shared_ptr<session::WalkieTalkieSession>& session() const;

    // WalkieTalkiePresenter
    void showTalkButtonEnabled(bool enabled) override;
    void showOtherButtonsEnabled(bool enabled) override;
    void showAntennaWave(bool shown) override;
    void pressAccepted() override;
    void voiceRecordingStarting() override;
    void showRecordingRefused(const session::RecordingRefusal& alert) override;

protected:
    // Made by create() (or a subclass's own factory): it works only when a shared pointer owns it.
    WalkieTalkieView();

private:
    void setup() WT_REQUIRES(sequence_);
    // The dial's tap and swipes, on the dial itself.
    void attachDialGestures() WT_REQUIRES(sequence_);
    void playDialSwitchTappedSound() WT_REQUIRES(sequence_);
    void setSpeakButtonImages(const char* base) WT_REQUIRES(sequence_);
    void removeSpeakButtonAnimations() WT_REQUIRES(sequence_);

    WT_SEQUENCE_AFFINITY(sequence_);
    std::shared_ptr<Controller> controller_;

    // The face and its outlets.
    std::shared_ptr<platform::ui::View> face_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::Button> speakButton_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<controls::ChannelSelector> channelSelector_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::Button> btnChannelBoy_ WT_GUARDED_BY(sequence_),
        btnChannelGirl_ WT_GUARDED_BY(sequence_), btnChannelEmail_ WT_GUARDED_BY(sequence_),
        btnChannelMulti_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::ImageView> antennaView_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::ImageView> antennaWaveView_ WT_GUARDED_BY(sequence_);
    std::vector<std::shared_ptr<platform::ui::Button>> channelButtons_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::AudioPlayer> dialSwitchTappedPlayer_ WT_GUARDED_BY(sequence_);
    std::vector<std::shared_ptr<platform::ui::GestureRecognizer>> dialGestures_ WT_GUARDED_BY(sequence_);
};

} // namespace screens
