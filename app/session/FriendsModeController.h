#pragma once
// The workings of the friends mode (the multi-player walkie-talkie), with
// nothing drawn: the screen's numbered state and how the walkie-talkie's
// events move it, the output volume's warning and its pause while a talk of
// this device is on, the talk's count and length for the statistics, the
// Wi-Fi check after a network change settles, the six seconds of searching
// before the invite screen, and the hold-to-invite button. Every service it
// uses is handed in, so that a test drives it without a window on the
// virtual clock; its presenter (the screen) is told each change and draws it.
// Main thread only: every entry point, the getters too, checks its sequence
// in debug builds, and the state is the sequence's for the lock analysis.

#include "app/session/NetworkVolumeWatch.h"
#include "platform/foundation/Date.h"
#include "platform/runloop/SequenceAffinity.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
class Timer;
}

namespace session {

// What the friends screen shows; each call is optional.
class FriendsModePresenter {
public:
    enum class Banner { kNone, kNoWifi, kLowVolume };

    virtual ~FriendsModePresenter() = default;
    // The state changed from `previous` (a passing state is shown before the
    // one it passes on to).
    virtual void showState(unsigned /*state*/, unsigned /*previous*/) {}
    virtual void showBanner(Banner /*banner*/) {}
    // A peer joined or left; `peers` are connected now.
    virtual void showPeerJoined(int /*peers*/) {}
    virtual void showPeerLeft(int /*peers*/) {}
    // Every peer left: the avatars go back to waiting.
    virtual void showAllPeersGone() {}
    virtual void showSearching(bool /*shown*/) {}
    // Nobody came within the search time (shown), or the invite screen must go (hidden).
    virtual void showInviteScreen(bool /*shown*/) {}
    virtual void showHoldTip(bool /*shown*/) {}
};

class FriendsModeController : public std::enable_shared_from_this<FriendsModeController> {
public:
    // The screen's states (the numbers are the screen's own: 3 and 8 are unused).
    enum State : unsigned {
        kStateOff = 0,
        kStateSearching = 1,           // nobody connected
        kStateReady = 2,               // connected, nobody talking
        kStateTalking = 4,             // the local talk started
        kStateTalkingHeard = 5,        // a peer plays the local talk
        kStateTalkEnded = 6,           // the local talk ended
        kStateTalkFinishedAtPeers = 7, // the peers finished playing it; passes on at once
        kStateIncoming = 9,            // a peer announced a talk
        kStateListening = 10,          // playback of the peer's talk started
        kStateListeningEnded = 11,     // playback ended; passes on at once
    };
    enum class Sound { kPeerConnected, kPeerDisconnected };

    static constexpr double kSearchTimeoutSeconds = 6.0;
    static constexpr double kHoldSeconds = 3.0;
    static constexpr double kTipSeconds = 1.5;
    static constexpr double kReachabilityDelaySeconds = NetworkVolumeWatch::kSettleSeconds;
    static constexpr float kLowVolume = NetworkVolumeWatch::kLowVolume;

    // What the mode asks of the application, each optional.
    struct Services {
        // The output volume now, 0 to 1.
        std::function<float()> currentVolume;
        // The shared volume announcements stop while a talk of this device is
        // on (its own sound would count as the child's volume), then resume.
        std::function<void()> pauseVolumeDetection;
        std::function<void()> resumeVolumeDetection;
        // Whether the local Wi-Fi reaches the peers now.
        std::function<bool()> wifiReachable;
        // Starts telling the mode of network changes and of new output
        // volumes, until stopWatching.
        std::function<void(std::function<void()> networkChanged, std::function<void(float)> volumeChanged)>
            startWatching;
        std::function<void()> stopWatching;
        // The statistics of a talk: its start, and its length once it ended.
        std::function<void()> talkStarted;
        std::function<void(double seconds)> talkLasted;
        std::function<void(Sound)> playSound;
    };

    // What the root screen is asked, each optional.
    struct Hooks {
        std::function<int()> peersConnected;
        // The talk button is let go for the user: every listener left.
        std::function<void()> abortSpeaking;
        std::function<void()> openAppStore;
        std::function<void()> backToDefaultMode;
    };

    static std::shared_ptr<FriendsModeController> create(Services services);
    ~FriendsModeController();
    FriendsModeController(const FriendsModeController&) = delete;
    FriendsModeController& operator=(const FriendsModeController&) = delete;

    // Held weakly.
    void setPresenter(std::weak_ptr<FriendsModePresenter> presenter);
    Hooks& hooks();

    unsigned state() const;
    bool wifiConnected() const;
    bool volumeTooLow() const;
    bool isSearchTimerRunning() const;
    int peersConnected() const;
    // When the local talk started; none outside a talk.
    const std::optional<platform::Date>& talkStartTime() const;
    bool isOwnTalkOn() const;

    // The walkie-talkie's events. An off mode (reset, another mode shown)
    // ignores them until it is chosen again.
    void channelSelected();
    void peerConnected();
    void peerDisconnected();
    void allPeersDisconnected();
    void sendingDidStart();
    void sendingReceivedByPeer();
    void sendingDidFinish();
    void sendingFinishedAtPeers();
    void receivingWillStart();
    void receivingDidStart();
    void receivingDidFinish();

    // The hold-to-invite button let go after `seconds` (its release after a
    // confirmed hold reports 0).
    void inviteHoldEnded(double seconds);
    // The invite screen's back button, once the screen has faded.
    void backFromInviteScreen();

    // Stops the timers, the watching and the talk; the state goes off.
    void reset();

private:
    explicit FriendsModeController(Services services);
    std::shared_ptr<FriendsModePresenter> presenter() const WT_REQUIRES(sequence_) { return presenter_.lock(); }
    bool ownTalkOn() const WT_REQUIRES(sequence_) { return state_ >= kStateTalking && state_ <= kStateTalkEnded; }
    int connectedPeers() const WT_REQUIRES(sequence_);
    bool searchTimerRunning() const WT_REQUIRES(sequence_);
    void setState(unsigned state) WT_REQUIRES(sequence_);
    unsigned stateAfterTalk() const WT_REQUIRES(sequence_);
    void reportTalkLength() WT_REQUIRES(sequence_);
    void resumeVolumeDetection() WT_REQUIRES(sequence_);
    void checkWifi() WT_REQUIRES(sequence_);
    void setWifiConnected(bool connected) WT_REQUIRES(sequence_);
    // The watch's reports.
    void networkSettled();
    void volumeChanged(bool tooLow);
    void showBanner() WT_REQUIRES(sequence_);
    void startSearchTimer() WT_REQUIRES(sequence_);
    void stopSearchTimer() WT_REQUIRES(sequence_);
    void searchTimedOut() WT_REQUIRES(sequence_);
    // Runs `step` after `seconds` if the controller still lives; the step checks the sequence.
    void later(double seconds, std::function<void(FriendsModeController&)> step);

    WT_SEQUENCE_AFFINITY(sequence_);
    Services services_;
    Hooks hooks_ WT_GUARDED_BY(sequence_);
    std::weak_ptr<FriendsModePresenter> presenter_ WT_GUARDED_BY(sequence_);
    unsigned state_ WT_GUARDED_BY(sequence_) = kStateOff;
    bool wifiConnected_ WT_GUARDED_BY(sequence_) = false;
    bool volumeTooLow_ WT_GUARDED_BY(sequence_) = false;
    NetworkVolumeWatch watch_ WT_GUARDED_BY(sequence_);
    bool pausedVolumeDetection_ WT_GUARDED_BY(sequence_) = false;
    bool tipShown_ WT_GUARDED_BY(sequence_) = false;
    bool storeOpenedByHold_ WT_GUARDED_BY(sequence_) = false;
    std::optional<platform::Date> talkStart_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::Timer> searchTimer_ WT_GUARDED_BY(sequence_);
};

} // namespace session
