#pragma once
// One side of the mesh as the network manager sees it: the device's own
// server (LocalPeer) or one outgoing connection (RemotePeer). What both sides
// do alike lives here: turning a command into a packet, sending audio, and
// handing received packets and the end of the side to the delegate; each
// side says how a packet leaves (sendPacket), who its connections are (their
// greetings, MeshGreeting.h) and what their other reports mean.

#include "app/networking/ConnectionDelegate.h"
#include "app/networking/PacketHeader.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <string>

class Connection;
class Peer;

class PeerDelegate {
public:
    virtual ~PeerDelegate() = default;
    // A packet from a connection whose other side greeted as `sender`.
    virtual void peerReceivedNetworkPacket(const platform::Data& payload, PacketHeader header,
                                           const std::string& sender) = 0;
    virtual void peerTerminated(const std::shared_ptr<Peer>& peer, const std::string& reason) = 0;
    // An outgoing connection opened; the other side has yet to greet.
    virtual void peerReachedAwaitingGreeting(const std::shared_ptr<Peer>& peer) = 0;
    // An outgoing connection's other side greeted as the device dialed.
    virtual void newPeerConnectedAndReadyForSendAndReceive() = 0;
};

class Peer : public ConnectionDelegate, public std::enable_shared_from_this<Peer> {
public:
    ~Peer() override = default;

    virtual bool start() = 0;
    virtual void stop() = 0;
    // Sends a command dictionary as a keyed archive (packet type 0); one that
    // cannot be archived is logged and goes nowhere.
    void broadcastCommand(const platform::Value& command);
    // Sends raw audio (packet type 1).
    void broadcastAudioData(const platform::Data& audio);

    std::shared_ptr<PeerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PeerDelegate> delegate) { delegate_ = std::move(delegate); }

protected:
    Peer() = default;
    // Sends one packet over this side's connections.
    virtual void sendPacket(const platform::Data& payload, int32_t packetType) = 0;
    // Hands a packet of a greeted connection on to the delegate.
    void forward(const platform::Data& payload, PacketHeader header, const std::string& sender);
    // Tells the delegate that this side ended; the side lives until the call returns.
    void reportTerminated(const std::string& reason);
    // This side as its own class, for handing to its connections.
    template <class Side> std::shared_ptr<Side> sharedAs() { return std::static_pointer_cast<Side>(shared_from_this()); }

    std::weak_ptr<PeerDelegate> delegate_;
};
