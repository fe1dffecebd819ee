#pragma once
// The mesh of the multi-player mode, as the one object the mode controller
// talks to: it starts the device's server, browses once the server is
// published, connects to the other devices it sees (a few at a time, backing
// off from those that fail: ConnectionScheduler), routes received packets
// by type (0 command, 1 audio), buffers received audio, and reports through
// its callback blocks. A device is who its greeting says it is
// (MeshGreeting.h): a connection counts, and is reported as started, once the
// device dialed has greeted back as itself; a command signed with another
// name than its connection greeted as is dropped. Main thread only (its entry points and the peers'
// reports check their thread in debug builds).

#include "app/networking/CommandArchive.h"
#include "app/networking/ConnectionScheduler.h"
#include "app/networking/Peer.h"
#include "app/networking/ReasonLog.h"
#include "platform/runloop/SequenceAffinity.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {
class Timer;
}

class LocalPeer;
class RemotePeer;
class ServerBrowser;

class NetworkManager : public PeerDelegate, public std::enable_shared_from_this<NetworkManager> {
public:
    static constexpr const char* kDomain = "local.";
    static constexpr const char* kServiceType = "_marlivenwt._tcp.";
    static constexpr const char* kCommandKey = networking::kCommandKey;
    static constexpr const char* kFromKey = networking::kFromKey;
    static constexpr const char* kPayloadKey = networking::kPayloadKey;
    // Received audio above this many bytes is enough to start playing.
    static constexpr size_t kPlaybackThreshold = 4000;
    // Received audio is held up to one minute at the wire rate (4,000 Hz,
    // 16-bit); beyond it the oldest audio is dropped, with a log line.
    static constexpr size_t kMaxBufferedAudioBytes = 60 * 4000 * 2;
    // With more devices listed than this, finding one and each attempt to
    // connect are no longer logged one by one: one line says so when the list
    // grows past it and one when it is back under. Meanwhile the first device
    // of each host not seen before still has its line, up to this many.
    static constexpr size_t kQuietListSize = 32;

    static std::shared_ptr<NetworkManager> create();
    // Also closes the outgoing connections, which nothing else would close.
    ~NetworkManager() override;

    std::function<void(const std::string& message)> OnNetworkLogMessage;
    std::function<void()> OnRemoteAudioDataBuffering;
    std::function<void()> OnRemoteAudioDataReadyForPlayback;
    std::function<void(const std::string& serviceName)> OnRemotePeerConnectionWillStart;
    std::function<void()> OnRemotePeerConnectionDidStart;
    std::function<void(const std::string& serviceName)> OnRemotePeerTerminated;
    std::function<void(const platform::Value& command)> OnRemoteCommandReceived;
    std::function<void()> OnLocalPeerTerminated;

    void startServer();
    void startBrowser();
    // Starts the attempts due now and ends those that ran out of time.
    void updateConnections();
    const ConnectionScheduler& scheduler() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
        return scheduler_;
    }
    // More than kQuietListSize devices are listed: lines per device are left out.
    bool crowded() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
        return crowded_;
    }
    // Stops browsing and the local side and empties the audio buffer; outgoing connections stay.
    void stopAll();
    void log(const std::string& message);

    // To every connection other devices opened to this one.
    void broadcastCommand(const std::string& command, const platform::Value& payload);
    // Over this device's outgoing connections to the named devices.
    void broadcastCommand(const std::string& command, const platform::Value& payload, const std::vector<std::string>& peers);
    void broadcastAudioData(const platform::Data& audio, const std::vector<std::string>& peers);
    void broadcastAudioData(const platform::Data& audio);

    // Up to `maxLength` bytes from the front of the audio buffer; nullopt when it is empty.
    std::optional<platform::Data> unBufferAudioDataWithMaxLength(size_t maxLength);
    void cleanBuffer();

    std::shared_ptr<LocalPeer> local() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
        return local_;
    }
    std::shared_ptr<ServerBrowser> browser() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
        return browser_;
    }
    // Every outgoing connection, made or being made, by the name dialed.
    std::map<std::string, std::shared_ptr<RemotePeer>> remotePeerDict() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
        return remoteDict_;
    }
    // The devices whose outgoing connection is made (they greeted back as themselves), in name order.
    std::vector<std::string> greetedPeers() const;
    const std::optional<platform::Data>& receivedAudioBuffer() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
        return receivedAudioBuffer_;
    }
    // The device's name on the network: the local server's registered name, while there is a server.
    std::optional<std::string> ownRegisteredName() const;

    // PeerDelegate
    void peerReceivedNetworkPacket(const platform::Data& payload, PacketHeader header,
                                   const std::string& sender) override;
    void peerTerminated(const std::shared_ptr<Peer>& peer, const std::string& reason) override;
    void peerReachedAwaitingGreeting(const std::shared_ptr<Peer>& peer) override;
    void newPeerConnectedAndReadyForSendAndReceive() override;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    explicit NetworkManager(Key);

private:
    std::optional<platform::Value> commandDictionary(const std::string& command, const platform::Value& payload) const;
    bool isOwnService(const std::string& name) const WT_REQUIRES(sequence_);
    // The name this device greets as: the registered one, or the one being published.
    std::optional<std::string> greetingName() const WT_REQUIRES(sequence_);
    // Both mark the sender heard (ConnectionScheduler) when what it sent is taken.
    void receivedAudio(const platform::Data& payload, const std::string& sender) WT_REQUIRES(sequence_);
    void receivedCommand(const platform::Data& payload, const std::string& sender) WT_REQUIRES(sequence_);
    // The name an outgoing connection was dialed for; empty for another peer.
    std::string nameOf(const std::shared_ptr<Peer>& peer) const WT_REQUIRES(sequence_);
    // Follows the browser's list into the scheduler.
    void listChanged() WT_REQUIRES(sequence_);
    // A line about one device, left out while the list is crowded.
    void logDevice(const std::string& message) WT_REQUIRES(sequence_);
    // The attempt or connection of `name` ended: it goes, and is told.
    void endRemote(const std::string& name) WT_REQUIRES(sequence_);
    void updateConnectionsSoon() WT_REQUIRES(sequence_);
    void armRetryTimer() WT_REQUIRES(sequence_);

    WT_SEQUENCE_AFFINITY(sequence_);
    std::shared_ptr<LocalPeer> local_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<ServerBrowser> browser_ WT_GUARDED_BY(sequence_);
    std::map<std::string, std::shared_ptr<RemotePeer>> remoteDict_ WT_GUARDED_BY(sequence_);
    std::optional<platform::Data> receivedAudioBuffer_ WT_GUARDED_BY(sequence_);
    bool droppingAudio_ WT_GUARDED_BY(sequence_) = false; // logged once until the buffer has room again
    // Every name this device has published: never a peer to connect to.
    std::set<std::string> ownPublishedNames_ WT_GUARDED_BY(sequence_);
    ConnectionScheduler scheduler_ WT_GUARDED_BY(sequence_);
    bool crowded_ WT_GUARDED_BY(sequence_) = false;     // more than kQuietListSize listed
    size_t hostLinesLeft_ WT_GUARDED_BY(sequence_) = 0; // lines left for new hosts while crowded
    std::shared_ptr<platform::Timer> retryTimer_ WT_GUARDED_BY(sequence_);
    bool updateQueued_ WT_GUARDED_BY(sequence_) = false;
    ReasonLog reasons_ WT_GUARDED_BY(sequence_);
};
