#pragma once
// One TCP connection between two devices: a pair of byte streams with packet
// framing on top. Opened to a host and port, on a socket the server accepted,
// or to a discovered service that is resolved first (5 seconds at most).
// Everything happens on the run loop of the thread that connects it. Made
// only through its factories: it works only when a shared pointer owns it.

#include "app/networking/ConnectionDelegate.h"
#include "app/networking/PacketAssembler.h"
#include "platform/net/NetService.h"
#include "platform/net/Stream.h"

#include <memory>
#include <optional>

namespace platform {
class RunLoop;
}
#include <string>

class Connection : public platform::NetServiceDelegate, public std::enable_shared_from_this<Connection> {
public:
    static constexpr double kResolveTimeout = 5.0;
    // Bytes waiting to be written (framed packets, before the connection is
    // ready or while the peer reads slowly) are held up to this bound; a packet
    // that does not fit is dropped. Four of the largest packets. A log line
    // tells when drops begin; those that follow are not logged until a packet
    // fits again (a peer that never reads would otherwise add a line for
    // every packet this device sends).
    static constexpr size_t kMaxQueuedBytes = 4 * (PacketAssembler::kMaxPayloadLength + PacketHeader::kWireSize);
    // A peer that does not read holds its place and a share of what this
    // device sends: once packets have found its queue full for this long (on
    // the platform clock, from the first one dropped to a later one, with the
    // queue never drained to half meanwhile), the connection ends, as a
    // terminated one, for that cause.
    static constexpr int64_t kMaxBlockedNanos = 5'000'000'000;
    // Received bytes are read a slice at a time and whole packets handed to
    // the delegate between slices, so however fast a peer sends, what waits
    // here is at most one partial packet and one slice. After a few slices
    // the run loop's other sources get their turn.
    static constexpr size_t kReadSlice = 16 * 1024;
    static constexpr int kSlicesPerEvent = 8;
    // A device sends a few commands per talk. One that sends more than this
    // many within a second (on the platform clock, counted from the first of
    // them) floods this one, whatever names it signs them with: its
    // connection is closed, for that cause, as a terminated one.
    static constexpr int kMaxCommandsPerSecond = 50;

    static std::shared_ptr<Connection> createWithHostAddress(std::string host, int port);
    static std::shared_ptr<Connection> createWithNativeSocketHandle(int nativeSocket);
    // A service that already knows its host connects there; otherwise it is resolved on connect().
    static std::shared_ptr<Connection> createWithNetService(std::shared_ptr<platform::NetService> service);
    ~Connection() override;

    // True when setting up is under way (or resolution has begun). A closed
    // connection stays closed: connecting it again fails.
    bool connect();
    // Frames and queues one packet (its length is the payload's), then writes
    // what it can. Packets sent while the service is still being resolved wait
    // for the streams, within kMaxQueuedBytes; packets sent after close() are dropped.
    void sendNetworkPacket(const platform::Data& payload, PacketHeader header);
    // Ends the connection; idempotent. The delegate is not told. The streams
    // leave the run loop they were scheduled on, whichever thread closes.
    void close();
    bool isClosed() const { return closed_; }
    // Why this side ended the connection (a flood, an oversized packet, a
    // packet the peers' budget cannot hold, a peer that stopped reading);
    // empty while it runs and when the other side ended it. The owner logs
    // it: a connection writes no line of its own about it, so the owner can
    // bound the lines of many connections.
    const std::string& endCause() const { return endCause_; }
    // Framed bytes not yet handed to the socket.
    size_t queuedBytes() const { return outgoingDataBuffer_.size(); }
    // Framed bytes handed to the socket so far: a packet queued when this
    // plus queuedBytes() was N has left once this reaches N.
    uint64_t writtenBytes() const { return writtenBytes_; }
    // Received bytes not yet handed out as whole packets.
    size_t bufferedIncomingBytes() const { return incoming_.bufferedBytes(); }
    // The streams while the connection has them.
    std::shared_ptr<platform::InputStream> readStream() const { return readStream_; }
    std::shared_ptr<platform::OutputStream> writeStream() const { return writeStream_; }

    std::shared_ptr<platform::NetService> service() const { return netService_; }

    std::shared_ptr<ConnectionDelegate> delegate() const { return delegate_.lock(); }
    // The delegate is not owned: owners hold their connections, never the reverse.
    void setDelegate(std::weak_ptr<ConnectionDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    int connectedSocketHandle() const { return connectedSocketHandle_; }
    std::shared_ptr<platform::NetService> netService() const { return netService_; }
    bool didCallConnectionReadyForSendAndReceive() const { return didCallConnectionReadyForSendAndReceive_; }

    // NetServiceDelegate
    void netServiceDidResolveAddress(platform::NetService& service) override;
    void netServiceDidNotResolve(platform::NetService& service, const platform::NetServiceError& error) override;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    explicit Connection(Key) { clean(); }

private:
    void clean();
    bool setupSocketStreams();
    void readStreamHandleEvent(platform::StreamEvent event);
    void writeStreamHandleEvent(platform::StreamEvent event);
    // What both streams do with an event; only the flag, the event that
    // moves bytes and the way it moves them differ.
    void streamHandleEvent(platform::StreamEvent event, bool& thisStreamOpen, bool otherStreamExists,
                           platform::StreamEvent transferEvent, void (Connection::*transfer)());
    void streamEnded();
    void reportReadyOnce();
    void readFromStreamIntoIncomingBuffer();
    void writeOutgoingBufferToStream();
    void terminate();
    // Ends the connection for a cause of this side's (see endCause()).
    void endForCause(std::string cause);
    // Counts a received command; false when it is one too many for its second.
    bool admitCommand();

    std::weak_ptr<ConnectionDelegate> delegate_;
    std::string host_;
    int port_ = 0;
    int connectedSocketHandle_ = -1;
    bool ownsSocketHandle_ = false; // the handle is not yet inside a stream pair
    std::shared_ptr<platform::NetService> netService_;
    std::shared_ptr<platform::InputStream> readStream_;
    bool readStreamOpen_ = false;
    PacketAssembler incoming_;
    std::shared_ptr<platform::OutputStream> writeStream_;
    bool writeStreamOpen_ = false;
    std::weak_ptr<platform::RunLoop> streamsLoop_; // where the streams are scheduled
    platform::Data outgoingDataBuffer_;
    uint64_t writtenBytes_ = 0;
    bool closed_ = false; // packets sent after close() are dropped
    bool droppingOutgoing_ = false; // the last packet sent did not fit
    // When a packet first found the queue full, until the peer has read half of it.
    std::optional<int64_t> blockedSince_;
    std::string endCause_;
    bool didCallConnectionReadyForSendAndReceive_ = false;
    int64_t commandWindowStart_ = 0;
    int commandsInWindow_ = 0;
};
