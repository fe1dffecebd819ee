/*
 * Carries packets over a pair of streams that come from a host and port, a connected socket, or a
 * net service that may first need resolving. connect() picks the source, and the streams' events
 * on the run loop then drive the rest. Outgoing packets are framed into one byte queue and written
 * as the stream takes them; incoming bytes are assembled into whole packets and handed to the
 * weakly held delegate. Each ending goes through close(), which releases everything and sets
 * closed_; from then on connect() returns false and sendNetworkPacket() does nothing.
 */
#include "app/networking/Connection.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/RunLoop.h"

#include <unistd.h>

using platform::StreamEvent;

namespace {

constexpr unsigned kAllStreamEvents = platform::StreamEventOpenCompleted | platform::StreamEventHasBytesAvailable |
                                      platform::StreamEventCanAcceptBytes | platform::StreamEventErrorOccurred |
                                      platform::StreamEventEndEncountered;

} // namespace

// The connection has to live in a shared_ptr, since connect() and the event handlers use
// weak_from_this() and shared_from_this().
std::shared_ptr<Connection> Connection::createWithHostAddress(std::string host, int port) {
    auto connection = std::make_shared<Connection>(Key{});
    connection->host_ = std::move(host);
    connection->port_ = port;
    return connection;
}

// The connection owns a non-negative descriptor until connect() builds streams on it. If connect()
// never runs, close() closes the descriptor.
std::shared_ptr<Connection> Connection::createWithNativeSocketHandle(int nativeSocket) {
    auto connection = std::make_shared<Connection>(Key{});
    connection->connectedSocketHandle_ = nativeSocket;
    connection->ownsSocketHandle_ = nativeSocket >= 0;
    return connection;
}

// A service that already has a host name becomes a plain host connection, so nothing is resolved.
// With a null service the object is still made, but its connect() returns false.
std::shared_ptr<Connection> Connection::createWithNetService(std::shared_ptr<platform::NetService> service) {
    if (service && !service->hostName().empty()) return createWithHostAddress(service->hostName(), service->port());
    auto connection = std::make_shared<Connection>(Key{});
    connection->netService_ = std::move(service);
    return connection;
}

// shared_from_this() no longer works during destruction, so this calls close() and not
// terminate(), which would pass the connection to the delegate.
Connection::~Connection() {
    // Nothing reports from here on: the streams and the service are simply released.
    if (netService_) netService_->setDelegate({});
    close();
}

// Leaves delegate_ and endCause_ alone: terminate() and streamEnded() notify the delegate after
// close() has run this.
void Connection::clean() {
    readStream_.reset();
    writeStream_.reset();
    readStreamOpen_ = false;
    writeStreamOpen_ = false;
    didCallConnectionReadyForSendAndReceive_ = false;
    incoming_.reset();
    // Swapping with an empty buffer gives the memory back, where clear() would keep the capacity.
    platform::Data().swap(outgoingDataBuffer_);
    netService_.reset();
    host_.clear();
    connectedSocketHandle_ = -1;
    ownsSocketHandle_ = false;
}

// True means only that the attempt is under way: the streams are opening or the service is
// resolving, and the outcome arrives through the delegate. When false is returned here, the
// delegate is not told, so the caller must handle it.
bool Connection::connect() {
    if (closed_) return false;
    platform::StreamPair pair;
    if (!host_.empty()) {
        pair = platform::createStreamPairToHost(host_, uint16_t(port_));
    } else if (connectedSocketHandle_ != -1) {
        pair = platform::createStreamPairWithSocket(connectedSocketHandle_);
        // The streams now answer for the descriptor, as setupSocketStreams() tells them to close
        // it. Keeping ownership as well would close it twice, perhaps hitting an unrelated file
        // that had reused the number.
        if (pair) ownsSocketHandle_ = false;
    } else if (!netService_) {
        return false;
    } else if (netService_->hostName().empty()) {
        netService_->setDelegate(weak_from_this());
        netService_->resolveWithTimeout(kResolveTimeout);
        return true;
    } else {
        pair = platform::createStreamPairToHost(netService_->hostName(), uint16_t(netService_->port()));
    }
    readStream_ = pair.input;
    writeStream_ = pair.output;
    return setupSocketStreams();
}

bool Connection::setupSocketStreams() {
    if (!readStream_ || !writeStream_) {
        close();
        return false;
    }
    // Packets queued while the service resolved stay, and leave first.
    incoming_.reset();
    // The connection owns the streams and the streams keep these handlers, so a strong capture
    // would form a cycle and the connection would never be freed.
    std::weak_ptr<Connection> weak = weak_from_this();
    readStream_->setShouldCloseNativeSocket(true);
    writeStream_->setShouldCloseNativeSocket(true);
    readStream_->setClient(kAllStreamEvents, [weak](platform::Stream&, StreamEvent event) {
        if (auto self = weak.lock()) self->readStreamHandleEvent(event);
    });
    writeStream_->setClient(kAllStreamEvents, [weak](platform::Stream&, StreamEvent event) {
        if (auto self = weak.lock()) self->writeStreamHandleEvent(event);
    });
    const auto loop = platform::RunLoop::current();
    // Remembered because close() must unschedule the streams from this same loop, even when it is
    // called while another loop is current.
    streamsLoop_ = loop;
    readStream_->scheduleInRunLoop(loop, platform::RunLoop::kCommonModes);
    writeStream_->scheduleInRunLoop(loop, platform::RunLoop::kCommonModes);
    const bool opened = readStream_->open() && writeStream_->open();
    if (!opened) {
        close();
        return false;
    }
    return true;
}

// Both streams report opening, but the delegate hears of it once. The flag is set before the call,
// so an event arriving during the callback cannot repeat it.
void Connection::reportReadyOnce() {
    auto delegate = delegate_.lock();
    if (!delegate || didCallConnectionReadyForSendAndReceive_) return;
    didCallConnectionReadyForSendAndReceive_ = true;
    delegate->connectionReadyForSendAndReceive(shared_from_this());
}

void Connection::readStreamHandleEvent(StreamEvent event) {
    streamHandleEvent(event, readStreamOpen_, writeStream_ != nullptr, platform::StreamEventHasBytesAvailable,
                      &Connection::readFromStreamIntoIncomingBuffer);
}

void Connection::writeStreamHandleEvent(StreamEvent event) {
    streamHandleEvent(event, writeStreamOpen_, readStream_ != nullptr, platform::StreamEventCanAcceptBytes,
                      &Connection::writeOutgoingBufferToStream);
}

// Shared by both directions: the caller passes its own open flag by reference, the event that
// means bytes can move, and the method that moves them.
void Connection::streamHandleEvent(StreamEvent event, bool& thisStreamOpen, bool otherStreamExists,
                                   StreamEvent transferEvent, void (Connection::*transfer)()) {
    auto self = shared_from_this(); // the delegate may drop its last reference meanwhile
    if (event == transferEvent) {
        (this->*transfer)();
        return;
    }
    switch (event) {
    case platform::StreamEventOpenCompleted:
        thisStreamOpen = true;
        // The other stream need only exist, not be open, so readiness may be reported after the
        // first opening. Packets sent in between are queued, as writing waits for both flags.
        if (otherStreamExists) reportReadyOnce();
        break;
    case platform::StreamEventErrorOccurred:
    case platform::StreamEventEndEncountered:
        streamEnded();
        break;
    default:
        break;
    }
}

void Connection::streamEnded() {
    // Read before close(), which clears both flags; afterwards each ending would look like a
    // failed attempt.
    const bool established = readStreamOpen_ && writeStreamOpen_;
    close();
    auto delegate = delegate_.lock();
    if (!delegate) return;
    if (established) delegate->connectionTerminated(shared_from_this());
    else delegate->connectionAttemptFailed(shared_from_this());
}

void Connection::terminate() {
    close();
    if (auto delegate = delegate_.lock()) delegate->connectionTerminated(shared_from_this());
}

void Connection::endForCause(std::string cause) {
    // Stored before terminate(), so the cause is already set when the delegate is called.
    endCause_ = std::move(cause);
    terminate();
}

// Queues one framed packet and tries to write at once. Packets may be sent before the streams
// open; they wait in the queue. A packet is queued whole or dropped whole, so the framing stays
// intact.
void Connection::sendNetworkPacket(const platform::Data& payload, PacketHeader header) {
    if (closed_) return;
    if (payload.size() > PacketAssembler::kMaxPayloadLength) {
        // The peer would drop the connection over it; refuse it here instead.
        platform::Log::write("packet of " + std::to_string(payload.size()) + " bytes is too large to send, dropped");
        return;
    }
    // The header counts towards the limit, and a packet that fills the queue exactly is still
    // accepted.
    if (outgoingDataBuffer_.size() + PacketHeader::kWireSize + payload.size() > kMaxQueuedBytes) {
        const int64_t now = platform::Clock::monotonicNanos();
        if (!droppingOutgoing_) {
            platform::Log::write("outgoing queue holds " + std::to_string(outgoingDataBuffer_.size()) + " bytes; packet of " +
                                 std::to_string(payload.size()) + " bytes dropped, and those after it until one fits");
        }
        // This flag only limits logging to one line per run of drops, and the next packet that
        // fits clears it. blockedSince_ outlasts such a packet.
        droppingOutgoing_ = true;
        // The run lasts until the peer has read half the queue: small packets
        // that fit the slack meanwhile show nothing of its reading. Its time
        // counts from a drop while the peer could read.
        if (!blockedSince_ || !readStreamOpen_ || !writeStreamOpen_) {
            // While either stream is not open, each drop restarts the time, so a slow connection
            // attempt is not held against the peer. No timer runs: the limit is checked only when
            // a further packet is dropped.
            blockedSince_ = now;
        } else if (now - *blockedSince_ >= kMaxBlockedNanos) {
            return endForCause("the peer stopped reading: its queue was full for " +
                               std::to_string(kMaxBlockedNanos / platform::Clock::kNanosPerSecond) + " seconds");
        }
        return;
    }
    droppingOutgoing_ = false;
    // The length is set from the payload, whatever the caller put in the header.
    header.length = uint32_t(payload.size());
    const auto bytes = header.encode();
    outgoingDataBuffer_.insert(outgoingDataBuffer_.end(), bytes.begin(), bytes.end());
    outgoingDataBuffer_.insert(outgoingDataBuffer_.end(), payload.begin(), payload.end());
    writeOutgoingBufferToStream();
}

void Connection::writeOutgoingBufferToStream() {
    if (!readStreamOpen_ || !writeStreamOpen_ || outgoingDataBuffer_.empty() || !writeStream_ ||
        !writeStream_->hasSpaceAvailable()) {
        return;
    }
    // The stream may take only part of the queue: with 1000 bytes waiting and 600 written, the
    // last 400 stay at the front for the next event. A packet may be split here, since the peer
    // reassembles it from the byte stream.
    const ssize_t written = writeStream_->write(outgoingDataBuffer_.data(), outgoingDataBuffer_.size());
    if (written == -1) {
        terminate();
        return;
    }
    outgoingDataBuffer_.erase(outgoingDataBuffer_.begin(), outgoingDataBuffer_.begin() + written);
    writtenBytes_ += uint64_t(written);
    if (outgoingDataBuffer_.size() <= kMaxQueuedBytes / 2) blockedSince_.reset();
}

void Connection::readFromStreamIntoIncomingBuffer() {
    // A delegate may release the connection while handling a packet; this reference keeps the
    // members used below alive until the method returns.
    auto self = shared_from_this();
    uint8_t buffer[kReadSlice];
    // The number of slices is capped so that one busy peer cannot hold the run loop.
    for (int slice = 0; slice < kSlicesPerEvent && !closed_; ++slice) {
        if (!readStream_ || !readStream_->hasBytesAvailable()) return;
        const ssize_t n = readStream_->read(buffer, sizeof buffer);
        // Zero is the end of the stream and a negative count an error; both finish the connection
        // once the packets already complete are delivered.
        const bool ended = n < 1;
        if (!ended) incoming_.append(buffer, size_t(n));
        // Whole packets are taken out before the next slice is read, and
        // before an end is reported, so the last command a peer sent before
        // closing is not lost. A delegate may close the connection in
        // between; nothing more is delivered then.
        while (!closed_) {
            auto packet = incoming_.next();
            if (!packet) break;
            // Only command packets count towards the rate; other types skip admitCommand().
            if (packet->header.packetType == PacketHeader::kCommand && !admitCommand())
                return endForCause("more than " + std::to_string(kMaxCommandsPerSecond) + " commands within a second");
            if (auto delegate = delegate_.lock()) delegate->receivedNetworkPacket(packet->payload, packet->header, self);
        }
        if (closed_) return;
        if (incoming_.fault() == PacketAssembler::Fault::Oversized)
            return endForCause("a packet announced more than " + std::to_string(PacketAssembler::kMaxPayloadLength) +
                               " bytes");
        if (incoming_.fault() == PacketAssembler::Fault::OverBudget)
            return endForCause("its packet would take what all peers' unfinished packets hold past " +
                               std::to_string(HeldBytesBudget::kPeersLimit) + " bytes");
        if (ended) return terminate();
    }
    // Bytes still waiting are reported again by the stream on the next pass.
}

bool Connection::admitCommand() {
    const int64_t now = platform::Clock::monotonicNanos();
    if (commandsInWindow_ == 0 || now - commandWindowStart_ >= platform::Clock::kNanosPerSecond) {
        commandWindowStart_ = now;
        commandsInWindow_ = 0;
    }
    return ++commandsInWindow_ <= kMaxCommandsPerSecond;
}

// Tells the delegate nothing; callers do that where it is due. A second call is harmless, because
// clean() has emptied the pointers and set the handle to -1.
void Connection::close() {
    const auto loop = streamsLoop_.lock();
    streamsLoop_.reset();
    for (platform::Stream* stream : {static_cast<platform::Stream*>(readStream_.get()), static_cast<platform::Stream*>(writeStream_.get())}) {
        if (!stream) continue;
        // If the loop is already gone there is nothing to unschedule from, and the streams are
        // just closed.
        if (loop) stream->removeFromRunLoop(loop, platform::RunLoop::kCommonModes);
        stream->close();
    }
    readStream_.reset();
    writeStream_.reset();
    if (netService_) {
        netService_->stop();
        netService_->setDelegate({});
        netService_.reset();
    }
    if (ownsSocketHandle_ && connectedSocketHandle_ >= 0) ::close(connectedSocketHandle_);
    clean();
    closed_ = true;
}

void Connection::netServiceDidResolveAddress(platform::NetService& service) {
    // A late callback from a service this connection no longer holds is ignored.
    if (&service != netService_.get()) return;
    auto self = shared_from_this();
    // The address the resolution found, not the host name looked up again: on
    // a crowded network the cache may have let the address go by then.
    const auto& addresses = service.addresses();
    host_ = service.hostName();
    if (!addresses.empty()) {
        const auto& a = addresses.front();
        host_ = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
    }
    // Host and port are copied before netService_ is released, as that may destroy the object
    // `service` refers to.
    port_ = service.port();
    netService_->stop();
    netService_->setDelegate({});
    netService_.reset();
    // With host_ filled in, connect() now takes its host branch. The first connect() already
    // returned true, so a failure here has to reach the caller through the delegate.
    if (!connect()) {
        if (auto delegate = delegate_.lock()) delegate->connectionAttemptFailed(self);
        close();
    }
}

void Connection::netServiceDidNotResolve(platform::NetService& service, const platform::NetServiceError&) {
    if (&service != netService_.get()) return;
    auto self = shared_from_this();
    netService_->stop();
    netService_->setDelegate({});
    netService_.reset();
    // `self` keeps the connection alive through this call, even if the delegate drops its last
    // reference, so close() can still run.
    if (auto delegate = delegate_.lock()) delegate->connectionAttemptFailed(self);
    close();
}
