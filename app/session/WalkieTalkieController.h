#pragma once
// The walkie-talkie's workings, with nothing drawn: the current mode, the
// audio engine (one for its life, made when it is given the recording path;
// this object is its delegate and hands the engine's network reports to the
// session), the multi-player session (running while that mode is on), and
// the talk button's steps: the press counter, the record permission's answer
// and the alert a refusal shows, the talk sound, the start of a talk in each
// mode and its end after that mode's delays. It keeps what the face shows
// (the talk button's and the other buttons' enabled states, the antenna
// wave) and tells its presenter each change, so that a test drives it
// without a window. Main thread only: every entry point, the getters too,
// checks its sequence in debug builds, and the state is the sequence's for
// the lock analysis (a block posted elsewhere that touches it fails to build).
// The record permission's answer must come on the main thread: it is checked
// there too.

#include "app/audio/AudioEngineDelegate.h"
#include "app/session/TalkSound.h"
#include "app/session/WalkieTalkieObserver.h"
#include "platform/runloop/SequenceAffinity.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace app {
class AudioEngine;
}

namespace session {

class WalkieTalkieSession;

// The alert of a refused microphone, in the chosen language.
struct RecordingRefusal {
    std::string title;
    std::string message;
    std::string button;
};

// What the face shows of the walkie-talkie. Each call is optional; a
// presenter is told the whole state when it is attached.
class WalkieTalkiePresenter {
public:
    virtual ~WalkieTalkiePresenter() = default;
    virtual void showTalkButtonEnabled(bool /*enabled*/) {}
    // The channel buttons and the dial, which change the mode.
    virtual void showOtherButtonsEnabled(bool /*enabled*/) {}
    virtual void showAntennaWave(bool /*shown*/) {}
    // A press was let through: its talk sound plays (no more invitation to press).
    virtual void pressAccepted() {}
    // A voice message starts recording (the talk button stands still).
    virtual void voiceRecordingStarting() {}
    virtual void showRecordingRefused(const RecordingRefusal& /*alert*/) {}
};

class WalkieTalkieController : public app::AudioEngineDelegate,
                               public std::enable_shared_from_this<WalkieTalkieController> {
public:
    enum Mode : int { kModeNone = -1, kModeBoy = 0, kModeGirl = 1, kModeVoiceMessage = 2, kModeMultiPlayer = 3 };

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

    // What the talk button asks of the application, each replaceable.
    struct Services {
        // Asks whether the microphone may record; the answer comes on the main thread.
        std::function<void(std::function<void(bool granted)>)> requestRecordPermission;
        // Quiets the application's other sounds before a talk.
        std::function<void()> silenceOtherSounds;
        // The chosen language's text for an English key (by default the key).
        std::function<std::string(const std::string&)> localized;
        // The name the refusal alert gives the application.
        std::string applicationName = "walkie-talkie";
        // The sound of every press (by default a quiet one of kTalkSoundSeconds).
        TalkSoundFactory talkSound = quietTalkSound(kTalkSoundSeconds);
    };

    // `session` defaults to a new one on the application's mesh.
    static std::shared_ptr<WalkieTalkieController> create(Services services,
                                                          std::shared_ptr<WalkieTalkieSession> session = nullptr);
    ~WalkieTalkieController() override;
    WalkieTalkieController(const WalkieTalkieController&) = delete;
    WalkieTalkieController& operator=(const WalkieTalkieController&) = delete;

    // The observer hears every event, the session's included (held weakly).
    void setObserver(std::weak_ptr<WalkieTalkieObserver> observer);
    // Held weakly; told the whole state at once.
    void setPresenter(std::weak_ptr<WalkieTalkiePresenter> presenter);
    void setTalkSoundFactory(TalkSoundFactory factory);

    // Creates the audio engine recording to `path` (a previous one is released).
    void setAudioRecordingPath(const std::string& path);
    const std::string& audioRecordingPath() const;
    std::shared_ptr<app::AudioEngine> audioEngine() const;
    // The recording's file (empty without an engine); in the voice-message
    // mode, plays it back from the disk.
    std::string recordingURL() const;
    void playFromDisk();

    int mode() const;
    // Stores the mode and sets it up: the multi-player mode starts the
    // session; every other mode stops it. The talk button comes back on.
    void setMode(int mode);
    // Tells the observer which mode has been chosen (and sets the recording quality).
    void notifyModeChosen();

    // The talk button's press and release (touch-cancel counts as a release).
    // A release ends the talk in the mode it began in, after that mode's delays.
    void pressTalk();
    void releaseTalk();

    bool isTalkButtonEnabled() const;
    bool areOtherButtonsEnabled() const;
    bool isAntennaWaveShown() const;
    // The talk button and, with it, the other buttons.
    void setTalkEnabled(bool enabled);
    void setOtherButtonsEnabled(bool enabled);

    const std::shared_ptr<WalkieTalkieSession>& session() const { return session_; }

    // AudioEngineDelegate
    void audioDataReadyToSend(const platform::Data& data) override;
    void onNetworkPlaybackDidFinish() override;
    std::optional<platform::Data> getAudioDataWithMaxLength(unsigned maxLength) override;
    bool audioDetectedAboveThreshold() override;

private:
    WalkieTalkieController(Services services, std::shared_ptr<WalkieTalkieSession> session);
    std::shared_ptr<WalkieTalkieObserver> observer() const WT_REQUIRES(sequence_) { return observer_.lock(); }
    std::shared_ptr<WalkieTalkiePresenter> presenter() const WT_REQUIRES(sequence_) { return presenter_.lock(); }
    void setTalkButtonEnabled(bool enabled) WT_REQUIRES(sequence_);
    void setAntennaWaveShown(bool shown) WT_REQUIRES(sequence_);
    void recordPermissionAnswered(uint64_t press, bool granted);
    void refuseRecording() WT_REQUIRES(sequence_);
    void playTalkSound() WT_REQUIRES(sequence_);
    void talkSoundDidFinish(const std::shared_ptr<TalkSound>& sound);
    void startTalk() WT_REQUIRES(sequence_);
    void endTalk() WT_REQUIRES(sequence_);
    void stopRecordingAfterDelays(int mode) WT_REQUIRES(sequence_);

    WT_SEQUENCE_AFFINITY(sequence_);
    Services services_ WT_GUARDED_BY(sequence_);
    // Set once, at creation; the session checks its own sequence.
    const std::shared_ptr<WalkieTalkieSession> session_;
    std::weak_ptr<WalkieTalkieObserver> observer_ WT_GUARDED_BY(sequence_);
    std::weak_ptr<WalkieTalkiePresenter> presenter_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<app::AudioEngine> audioEngine_ WT_GUARDED_BY(sequence_);
    std::string audioRecordingPath_ WT_GUARDED_BY(sequence_);
    int mode_ WT_GUARDED_BY(sequence_) = kModeNone;

    bool talkButtonEnabled_ WT_GUARDED_BY(sequence_) = true;
    bool otherButtonsEnabled_ WT_GUARDED_BY(sequence_) = true;
    bool antennaWaveShown_ WT_GUARDED_BY(sequence_) = false;

    // The current press of the talk button: its number, whether its talk has
    // not begun yet (permission asked, talk sound playing), and whether the
    // button was let go meanwhile (the talk then ends as soon as it begins).
    uint64_t press_ WT_GUARDED_BY(sequence_) = 0;
    bool awaitingPermission_ WT_GUARDED_BY(sequence_) = false; // only one answer counts
    bool pressPending_ WT_GUARDED_BY(sequence_) = false;
    bool releasedBeforeTalk_ WT_GUARDED_BY(sequence_) = false;
    // The mode of the talk under way, which its end belongs to; none between
    // talks (a release then ends nothing: a refused press never began one).
    std::optional<int> talkMode_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<TalkSound> talkSound_ WT_GUARDED_BY(sequence_);
};

} // namespace session
