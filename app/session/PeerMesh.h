#pragma once
// The mesh of devices as the session sees it: its own name, the devices it
// has connections to, commands and voice sent to them, and the received voice
// waiting to be played. The application's mesh is the network manager
// (NetworkManagerMesh); tests give the session one of their own. Main thread
// only: the mesh reports on the main run loop.

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace session {

// What the mesh reports to the session.
class MeshEvents {
public:
    virtual ~MeshEvents() = default;
    // More received voice is buffered than playback needs to start.
    virtual void meshAudioReadyForPlayback() = 0;
    // This device starts a connection to the named device.
    virtual void meshConnectionWillStart(const std::string& name) = 0;
    // One of this device's connections became ready to send.
    virtual void meshConnectionDidStart() = 0;
    // This device's connection to the named device ended.
    virtual void meshPeerTerminated(const std::string& name) = 0;
    // A decoded command arrived (not checked yet: it comes from a peer).
    virtual void meshCommandReceived(const platform::Value& command) = 0;
};

class PeerMesh {
public:
    virtual ~PeerMesh() = default;
    // Publishes this device and starts looking for others; reports to `events`.
    virtual void start(std::weak_ptr<MeshEvents> events) = 0;
    // Stops looking and publishing and forgets the received voice.
    virtual void stop() = 0;
    // This device leaves the network for a while (its name goes away) and comes back under a new name.
    virtual void pause() = 0;
    virtual void resume() = 0;

    // This device's name on the network; none before it is published.
    virtual std::optional<std::string> ownName() const = 0;
    // The devices this one has a connection to, by name, in name order.
    virtual std::vector<std::string> connectedPeers() const = 0;

    // To every device that has a connection to this one.
    virtual void sendToListeners(const std::string& command, const platform::Value& payload) = 0;
    // Over this device's own connections to the named devices.
    virtual void sendToPeers(const std::string& command, const platform::Value& payload,
                             const std::vector<std::string>& peers) = 0;
    virtual void sendAudio(const platform::Data& audio, const std::vector<std::string>& peers) = 0;

    // The received voice: whether any is waiting, the next slice of it, and forgetting it.
    virtual bool hasBufferedAudio() const = 0;
    virtual std::optional<platform::Data> takeAudio(size_t maxLength) = 0;
    virtual void dropBufferedAudio() = 0;
};

} // namespace session
