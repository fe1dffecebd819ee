#pragma once
// What a connection tells its owner. Every call names the connection.

#include "app/networking/PacketHeader.h"
#include "platform/foundation/Data.h"

#include <memory>

class Connection;

class ConnectionDelegate {
public:
    virtual ~ConnectionDelegate() = default;
    // Setting up failed, or the connection ended before both streams had opened.
    virtual void connectionAttemptFailed(const std::shared_ptr<Connection>& connection) = 0;
    // An established connection ended.
    virtual void connectionTerminated(const std::shared_ptr<Connection>& connection) = 0;
    // Reported once per connection, at the first stream that opened.
    virtual void connectionReadyForSendAndReceive(const std::shared_ptr<Connection>& connection) = 0;
    // One whole packet arrived.
    virtual void receivedNetworkPacket(const platform::Data& payload, PacketHeader header,
                                       const std::shared_ptr<Connection>& connection) = 0;
};
