#pragma once
// The walkie-talkie on the home screen: it owns the current mode, one audio
// engine for its whole life and, while the multi-player mode is on, the
// network manager of the mesh. This class holds the talk button's steps and
// the multi-player protocol: greetings, the channel tables, the announcements
// of a talk, the relay of received voice to the audio engine and the reports
// of each listener's playback back to the talker. The drawn part (dial,
// channel buttons, antenna, button images and animations) attaches to the
// same object; until then the talk button and the other buttons are their
// enabled states. Main thread only.

#include "app/audio/AudioEngineDelegate.h"
#include "app/screens/TalkSound.h"
#include "app/screens/WalkieTalkieEventDelegates.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class NetworkManager;
namespace app {
class AudioEngine;
}

namespace screens {

class WalkieTalkieView : public app::AudioEngineDelegate,
                         public std::enable_shared_from_this<WalkieTalkieView> {
public:
    enum Mode : int {
        kModeNone = -1,
        kModeBoy = 0,
        kModeGirl = 1,
        kModeVoiceMessage = 2,
        kModeMultiPlayer = 3
    };

    // The application's lifecycle notifications the multi-player mode follows.
    static constexpr const char* kDidEnterBackgroundNotification =
        "ApplicationDidEnterBackgroundNotification";
    static constexpr const char* kWillEnterForegroundNotification =
        "ApplicationWillEnterForegroundNotification";
    // The talk sound's length, and the delay between a release and the end
    // of sending. The end of a talk is announced once its last audio has been
    // sent: on the ordered connection nothing of the talk can follow it.
    static constexpr double kTalkSoundSeconds = 0.2;
    static constexpr double kStopSendingDelay = 0.2;

    static std::shared_ptr<WalkieTalkieView> create();
    ~WalkieTalkieView() override;
    WalkieTalkieView(const WalkieTalkieView&) = delete;
    WalkieTalkieView& operator=(const WalkieTalkieView&) = delete;

    void setDelegate(std::weak_ptr<WalkieTalkieEventDelegate> delegate) { delegate_ = std::move(delegate); }
    // Creates the audio engine recording to `path` (a previous one is released).
    void setAudioRecordingPath(const std::string& path);
    const std::string& audioRecordingPath() const { return audioRecordingPath_; }
    std::shared_ptr<app::AudioEngine> audioEngine() const { return audioEngine_; }
    // The talk sound of every press from now on (by default a quiet one of kTalkSoundSeconds).
    void setTalkSoundFactory(TalkSoundFactory factory) { talkSoundFactory_ = std::move(factory); }

    int walkieTalkieMode() const { return walkieTalkieMode_; }
    // Stores the mode and sets it up: the multi-player mode starts the
    // networking; every other mode tears it down.
    void setWalkieTalkieMode(int mode);
    // Tells the delegate which mode has been chosen.
    void notifyChannelSwitched();

    // The talk button's press and release (touch-cancel counts as a release).
    void onSpeakButtonPushed();
    void onSpeakButtonReleased();

    bool isSpeakButtonEnabled() const { return speakButtonEnabled_; }
    bool areOtherButtonsEnabled() const { return otherButtonsEnabled_; }
    bool isAntennaWaveShown() const { return antennaWaveShown_; }
    void updateSpeakEnabled(bool enabled);
    void updateOtherButtonsEnabled(bool enabled);

    // The multi-player protocol.
    std::shared_ptr<NetworkManager> networkManager() const { return networkManager_; }
    void configMultiplayer();
    void teardownMultiplayer();
    void updatePeersInMyChannel();
    void updateSpeakButtonState();
    int numberOfPeersConnected() const;
    const std::vector<std::string>& peersInMyChannel() const { return peersInMyChannel_; }
    const std::vector<std::string>& peersHandshake() const { return peersHandshake_; }
    const std::map<std::string, int64_t>& peerChannelDict() const { return peerChannelDict_; }
    const platform::Value& peerSenderDict() const { return peerSenderDict_; }
    // Handles one decoded command (what the network manager's command block does).
    void handleRemoteCommand(const platform::Value& command);

    // Background and foreground (observed in the multi-player mode only).
    void enterBackground();
    void enterForeground();

    // AudioEngineDelegate
    void audioDataReadyToSend(const platform::Data& data) override;
    void onNetworkPlaybackDidFinish() override;
    std::optional<platform::Data> getAudioDataWithMaxLength(unsigned maxLength) override;
    bool audioDetectedAboveThreshold() override;

protected:
    // Made by create() (or a subclass's own factory): it works only when a shared pointer owns it.
    WalkieTalkieView() = default;

private:
    std::shared_ptr<WalkieTalkieEventDelegate> delegate() const { return delegate_.lock(); }
    // The talk button's steps.
    void recordPermissionAnswered(uint64_t press, bool granted);
    void prepareAudioRecording();
    void playSpeakButtonPushedSound();
    void talkSoundDidFinish(const std::shared_ptr<TalkSound>& sound);
    void startTalk();
    void releaseTalk();
    // The network manager's blocks.
    void installNetworkBlocks();
    void greetNewPeers();
    void remoteAudioReadyForPlayback();
    void remotePeerTerminated(const std::string& name);
    // Playback of received voice: the steps when it starts; false when the engine refused to play.
    bool startNetworkPlayback();
    // The talk being heard is over (announced, or its talker vanished): what
    // is buffered of it plays; when nothing is, the end-of-playback steps run at once.
    void talkEnded();
    void sendToPeersInMyChannel(const char* command);
    void reportToTalker(const char* command);

    std::weak_ptr<WalkieTalkieEventDelegate> delegate_;
    std::shared_ptr<app::AudioEngine> audioEngine_;
    std::string audioRecordingPath_;
    TalkSoundFactory talkSoundFactory_ = quietTalkSound(kTalkSoundSeconds);
    int walkieTalkieMode_ = kModeNone;

    bool speakButtonEnabled_ = true;
    bool otherButtonsEnabled_ = true;
    bool antennaWaveShown_ = false;

    // The current press of the talk button: its number, whether its talk has
    // not begun yet (permission asked, talk sound playing), and whether the
    // button was let go meanwhile (the talk then ends as soon as it begins).
    uint64_t press_ = 0;
    bool pressPending_ = false;
    bool releasedBeforeTalk_ = false;
    std::shared_ptr<TalkSound> speakPushedPlayer_;

    std::shared_ptr<NetworkManager> networkManager_;
    std::vector<std::string> peersInMyChannel_;
    std::vector<std::string> peersHandshake_;
    std::map<std::string, int64_t> peerChannelDict_;
    // Devices whose greeting arrived before this device had a connection to
    // them (at most as many as may connect: names come from peers).
    std::set<std::string> owedHandshakeAcks_;
    platform::Value peerSenderDict_; // kept across talks and entries into the mode
    // The talker this device is listening to, from its announcement to the end of playback.
    std::optional<std::string> listeningTo_;
    bool observingLifecycle_ = false;
    bool startingPlayback_ = false;
    bool finishedWhileStarting_ = false;
};

} // namespace screens
