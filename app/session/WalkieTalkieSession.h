#pragma once
// The multi-player walkie-talkie's protocol, apart from anything drawn: the
// greetings, the channel tables, the announcements of a talk, the relay of
// received voice to the audio engine and the reports of each listener's
// playback back to the talker. It runs between start() and stop() (the
// multi-player mode), on a new mesh each time; its tables are replaced at each
// start while the last talker's announcement survives. It reports every step
// to one observer and the state of the talk button through OnTalkButtonEnabled.
// The walkie-talkie view owns it, hands it the audio engine's network reports
// and calls beginTalk() and endTalk() from its talk button.
//
// Driven by the mesh (PeerMesh: commands, connections, received voice) and the
// audio engine (NetworkVoice), both replaceable, so that the protocol runs
// without a network or an audio device. Main thread only: its entry points
// and getters check in debug builds, and its state is the sequence's for the
// lock analysis.

#include "app/networking/LocalPeer.h"
#include "app/networking/ReasonLog.h"
#include "app/session/PeerMesh.h"
#include "app/session/SessionObserver.h"
#include "platform/foundation/Value.h"
#include "platform/runloop/SequenceAffinity.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace session {

class NetworkVoice;

class WalkieTalkieSession : public MeshEvents, public std::enable_shared_from_this<WalkieTalkieSession> {
public:
    using MeshFactory = std::function<std::shared_ptr<PeerMesh>()>;

    // Commands name their sender themselves, so the channels of devices this
    // one has no connection to are kept for at most as many of them as may
    // connect to it; past that the oldest such name is forgotten.
    static constexpr size_t kMaxUnconnectedPeers = LocalPeer::kMaxClients;

    // The application's lifecycle notifications the session follows while it runs.
    static constexpr const char* kDidEnterBackgroundNotification = "ApplicationDidEnterBackgroundNotification";
    static constexpr const char* kWillEnterForegroundNotification = "ApplicationWillEnterForegroundNotification";

    // Each start makes its mesh with `meshes` (by default a new network manager).
    static std::shared_ptr<WalkieTalkieSession> create(MeshFactory meshes = {});
    ~WalkieTalkieSession() override;
    WalkieTalkieSession(const WalkieTalkieSession&) = delete;
    WalkieTalkieSession& operator=(const WalkieTalkieSession&) = delete;

    void setObserver(std::weak_ptr<SessionObserver> observer) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieSession");
        observer_ = std::move(observer);
    }
    // The audio engine's network side (none: nothing plays or records).
    void setVoice(std::shared_ptr<NetworkVoice> voice) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieSession");
        voice_ = std::move(voice);
    }
    // Called each time the protocol sets the talk button (on or off).
    std::function<void(bool enabled)> OnTalkButtonEnabled;

    // Entering the multi-player mode: the audio engine stops, a new mesh with
    // empty tables starts, the channel is announced to every listener and the
    // talk button follows the (empty) channel list.
    void start();
    // Leaving it: the lifecycle is no longer followed, the mesh stops and is
    // released, the audio engine stops.
    void stop();
    bool isRunning() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieSession");
        return mesh_ != nullptr;
    }
    const std::shared_ptr<PeerMesh>& mesh() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieSession");
        return mesh_;
    }

    // The talk of this device: announced to the devices in its channel, the
    // microphone streaming to them in between.
    void beginTalk();
    void endTalk();

    // The audio engine's network reports: a filled buffer to send, the next
    // slice of received voice to play (none when nothing is left), the end of
    // a playback (also from every stop of the engine).
    void audioDataReadyToSend(const platform::Data& data);
    std::optional<platform::Data> audioToPlay(unsigned maxLength);
    void playbackDidFinish();

    // Handles one decoded command (checked here: it comes from a peer).
    void handleRemoteCommand(const platform::Value& command);

    // Background and foreground (followed while the session runs).
    void enterBackground();
    void enterForeground();

    // The tables.
    void updatePeersInMyChannel();
    void updateSpeakButtonState();
    int numberOfPeersConnected() const;
    const std::vector<std::string>& peersInMyChannel() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieSession");
        return peersInMyChannel_;
    }
    const std::vector<std::string>& peersHandshake() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieSession");
        return peersHandshake_;
    }
    const std::map<std::string, int64_t>& peerChannelDict() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieSession");
        return peerChannelDict_;
    }
    const platform::Value& peerSenderDict() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieSession");
        return peerSenderDict_;
    }

    // MeshEvents
    void meshAudioReadyForPlayback() override;
    void meshConnectionWillStart(const std::string& name) override;
    void meshConnectionDidStart() override;
    void meshPeerTerminated(const std::string& name) override;
    void meshCommandReceived(const platform::Value& command) override;

private:
    explicit WalkieTalkieSession(MeshFactory meshes);
    std::shared_ptr<SessionObserver> observer() const WT_REQUIRES(sequence_) { return observer_.lock(); }
    void setTalkButtonEnabled(bool enabled) WT_REQUIRES(sequence_);
    void greetNewPeers() WT_REQUIRES(sequence_);
    // Playback of received voice: the steps when it starts; false when the engine refused to play.
    bool startNetworkPlayback() WT_REQUIRES(sequence_);
    // The talk being heard is over (announced, or its talker vanished): what
    // is buffered of it plays; when nothing is, the end-of-playback steps run at once.
    void talkEnded() WT_REQUIRES(sequence_);
    bool isPlaying() const WT_REQUIRES(sequence_);
    void sendToPeersInMyChannel(const char* command) WT_REQUIRES(sequence_);
    void reportToTalker(const char* command) WT_REQUIRES(sequence_);
    void followLifecycle(bool follow) WT_REQUIRES(sequence_);
    void recordChannel(const std::string& name, int64_t channel) WT_REQUIRES(sequence_);
    void forgetPeer(const std::string& name) WT_REQUIRES(sequence_);

    WT_SEQUENCE_AFFINITY(sequence_);
    const MeshFactory meshes_;
    std::weak_ptr<SessionObserver> observer_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<NetworkVoice> voice_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<PeerMesh> mesh_ WT_GUARDED_BY(sequence_);
    std::vector<std::string> peersInMyChannel_ WT_GUARDED_BY(sequence_);
    std::vector<std::string> peersHandshake_ WT_GUARDED_BY(sequence_);
    std::map<std::string, int64_t> peerChannelDict_ WT_GUARDED_BY(sequence_);
    // The names of peerChannelDict_, oldest first.
    std::deque<std::string> channelArrivals_ WT_GUARDED_BY(sequence_);
    // Devices whose greeting arrived before this device had a connection to
    // them (at most as many as may connect: names come from peers).
    std::set<std::string> owedHandshakeAcks_ WT_GUARDED_BY(sequence_);
    platform::Value peerSenderDict_ WT_GUARDED_BY(sequence_); // kept across talks and runs
    // The talker this device is listening to, from its announcement to the end of playback.
    std::optional<std::string> listeningTo_ WT_GUARDED_BY(sequence_);
    bool followingLifecycle_ WT_GUARDED_BY(sequence_) = false;
    bool startingPlayback_ WT_GUARDED_BY(sequence_) = false;
    bool finishedWhileStarting_ WT_GUARDED_BY(sequence_) = false;
    ReasonLog reasons_ WT_GUARDED_BY(sequence_); // the lines about what peers send
};

} // namespace session
