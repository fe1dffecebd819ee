#pragma once
// One side of the mesh as the network manager sees it: the device's own
// server (LocalPeer) or one outgoing connection (RemotePeer).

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
    virtual void peerReceivedNetworkPacket(const platform::Data& payload, PacketHeader header,
                                           const std::shared_ptr<Connection>& connection) = 0;
    virtual void peerTerminated(const std::shared_ptr<Peer>& peer, const std::string& reason) = 0;
    virtual void newPeerConnectedAndReadyForSendAndReceive() = 0;
};

class Peer : public std::enable_shared_from_this<Peer> {
public:
    virtual ~Peer() = default;

    virtual bool start() = 0;
    virtual void stop() = 0;
    // Sends a command dictionary as a keyed archive (packet type 0).
    virtual void broadcastCommand(const platform::Value& command) = 0;
    // Sends raw audio (packet type 1).
    virtual void broadcastAudioData(const platform::Data& audio) = 0;

    std::shared_ptr<PeerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PeerDelegate> delegate) { delegate_ = std::move(delegate); }

protected:
    Peer() = default;
    std::weak_ptr<PeerDelegate> delegate_;
};
