#pragma once
// The workings of the talk-to-me mode, with nothing drawn: the boy (character
// type 0) or the girl (type 1) waits, listens while the talk button is held,
// repeats the child's words in a raised voice (the recording through the
// voice effect, replayed 6 or 11 semitones up from its first loud moment
// until its length and half a second have passed) and answers with a random
// clip of gibberish; a tap on the waiting character plays a random
// invitation. While the output volume is below 0.2 the screen warns.
//
// Every service it uses is handed in (the clips, the players, the effect,
// the pitched replay, chance, the volume and the statistics), so that a test
// drives it without a window on the virtual clock; its presenter (the
// screen) is told each change and draws it. Main thread only: every entry
// point, the getters too, checks its sequence in debug builds, and the state
// is the sequence's for the lock analysis.

#include "platform/runloop/SequenceAffinity.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class AudioPlayer;
class Timer;
} // namespace platform

namespace session {

// What the talk-to-me screen shows; each call is optional.
class CharacterModePresenter {
public:
    // The character's animations.
    enum class Pose { kWaiting, kInviting, kListening, kRepeating, kReplying };

    virtual ~CharacterModePresenter() = default;
    // The mode entered a state (CharacterModeController::Mode): the screen's
    // own changes on entering it (backgrounds, the tap, the animation).
    virtual void showMode(int /*mode*/) {}
    // The character's animation changed within a state.
    virtual void showPose(Pose /*pose*/) {}
    // The low-volume warning comes or goes.
    virtual void showLowVolume(bool /*tooLow*/) {}
    // Everything stopped (a reset): the screen's own animations end and the
    // warning goes at once.
    virtual void showStopped() {}
};

class CharacterModeController : public std::enable_shared_from_this<CharacterModeController> {
public:
    enum Mode : int { kModeNone = 0, kModeWaiting = 1, kModeListening = 2, kModeRepeating = 3, kModeReplying = 4 };

    static constexpr int kInvitationClips = 4;
    static constexpr int kGibberishClips = 5;
    // The replay's pitch for the boy and for the girl.
    static constexpr int kBoySemitones = 6;
    static constexpr int kGirlSemitones = 11;
    // The voice effect before the replay: no pitch change, all wet, 15 dB louder.
    static constexpr int kEffectSemitones = 0;
    static constexpr int kEffectWetness = 100;
    static constexpr int kEffectGain = 15;
    // The replay ends this long after the clip's length from its first loud moment.
    static constexpr double kReplayTailSeconds = 0.5;
    // Below this output volume the screen warns.
    static constexpr float kLowVolume = 0.2f;

    // One name per character, indexed by the character type: [0] boy, [1] girl.
    using NameList = std::array<std::string, 2>;
    // A clip's file is "<prefix><n>.mp3".
    struct Clips {
        NameList invitationPrefix{"boy_sound_talk_to_me", "girl_sound_talk_to_me"}; // n = 1 ... 4
        NameList gibberishPrefix{"boy_gibberish_0", "female_gibberish_0"};          // n = 1 ... 5
    };

    // What the mode asks of the application.
    struct Services {
        // Whether the application ships a clip ("name.mp3").
        std::function<bool(const std::string& clip)> clipExists;
        // A player of a shipped clip, or null.
        std::function<std::shared_ptr<platform::AudioPlayer>(const std::string& clip)> openPlayer;
        // The recording through the voice effect: the processed file, or nothing.
        std::function<std::optional<std::string>(const std::string& recording, int semitones, int wetness, int gain)>
            processRecording;
        // The pitched replay of a file from a moment in it, and its end.
        std::function<void(const std::string& file, int semitones, float startSeconds)> startReplay;
        std::function<void()> stopReplay;
        // A random number (any 32 bits).
        std::function<uint32_t()> random;
        std::function<float()> currentVolume;
        // Tells the mode of new output volumes until stopWatchingVolume.
        std::function<void(std::function<void(float)> volumeChanged)> startWatchingVolume;
        std::function<void()> stopWatchingVolume;
        // The statistics of a talk to a character.
        std::function<void(unsigned type)> characterPlayed;
    };

    static std::shared_ptr<CharacterModeController> create(Services services);
    ~CharacterModeController();
    CharacterModeController(const CharacterModeController&) = delete;
    CharacterModeController& operator=(const CharacterModeController&) = delete;

    // Held weakly.
    void setPresenter(std::weak_ptr<CharacterModePresenter> presenter);
    void setClips(Clips clips);
    const Clips& clips() const;

    int mode() const;
    unsigned characterType() const;
    bool volumeTooLow() const;
    // The invitation, the gibberish reply (null when none was made).
    const std::shared_ptr<platform::AudioPlayer>& invitationPlayer() const;
    const std::shared_ptr<platform::AudioPlayer>& replyPlayer() const;
    // Whether the pitched replay is under way, and its end still to come.
    bool replaying() const;
    bool replayEndPending() const;

    // The character events. Types other than 0 and 1 are ignored.
    // A character chosen: the volume watched, the character waits. False
    // for an unknown type, which changes nothing.
    bool characterChosen(unsigned type);
    // A press begins: one while the character listens, repeats or answers starts the talk afresh.
    void talkWillStart();
    void talkStarted(unsigned type);
    // Loud moments while the child speaks.
    void audioDetected();
    // The talk ended with a clip that was not silent: the recording, its
    // first loud moment and its length from there, in seconds.
    void talkEnded(unsigned type, const std::string& recording, float startSeconds, float lengthSeconds);
    void talkEndedSilent();
    // The tap on the waiting character: a random invitation.
    void characterTapped();

    // Stops the players, the replay and the volume watching and hides the
    // warning; the state keeps its value.
    void reset();

private:
    explicit CharacterModeController(Services services);
    std::shared_ptr<CharacterModePresenter> presenter() const WT_REQUIRES(sequence_) { return presenter_.lock(); }
    static bool knownType(unsigned type);
    void enter(int mode) WT_REQUIRES(sequence_);
    void pose(CharacterModePresenter::Pose pose) WT_REQUIRES(sequence_);
    void replay() WT_REQUIRES(sequence_);
    void replayEnded() WT_REQUIRES(sequence_);
    void answer() WT_REQUIRES(sequence_);
    std::shared_ptr<platform::AudioPlayer> play(const std::string& clip) WT_REQUIRES(sequence_);
    void playerFinished(platform::AudioPlayer& finished);
    void stopPlayers() WT_REQUIRES(sequence_);
    void stopReplay() WT_REQUIRES(sequence_);
    void watchVolume() WT_REQUIRES(sequence_);
    void stopWatchingVolume() WT_REQUIRES(sequence_);
    void volumeChanged(float volume);

    WT_SEQUENCE_AFFINITY(sequence_);
    Services services_;
    std::weak_ptr<CharacterModePresenter> presenter_ WT_GUARDED_BY(sequence_);
    Clips clips_ WT_GUARDED_BY(sequence_);
    int mode_ WT_GUARDED_BY(sequence_) = kModeNone;
    unsigned characterType_ WT_GUARDED_BY(sequence_) = 0;
    // The last talk's recording, its first loud moment and its length from there.
    std::string recording_ WT_GUARDED_BY(sequence_);
    float startSeconds_ WT_GUARDED_BY(sequence_) = 0;
    float lengthSeconds_ WT_GUARDED_BY(sequence_) = 0;
    bool volumeTooLow_ WT_GUARDED_BY(sequence_) = false;
    bool watchingVolume_ WT_GUARDED_BY(sequence_) = false;
    bool replaying_ WT_GUARDED_BY(sequence_) = false;
    std::shared_ptr<platform::AudioPlayer> invitation_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::AudioPlayer> reply_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::Timer> replayEnd_ WT_GUARDED_BY(sequence_);
};

} // namespace session
