/*
 * Runs a pair of byte streams over one shared TCP socket, driven by run-loop readiness. Opening
 * either stream of a host pair starts the connection, and its outcome is passed to both streams
 * that are waiting for it. After that each stream works in single shots: a readiness event disarms
 * it and calls the client, and the client's next read or write arms it again. watch() must follow
 * a change of status, arming or scheduling, because it rebuilds the run-loop source from those
 * fields. The socket counts the streams still in use to decide when its descriptor may be closed.
 */
#include "platform/net/Stream.h"

#include "platform/net/HostResolver.h"
#include "platform/runloop/FileDescriptorSource.h"
#include "platform/runloop/RunLoop.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

// The socket both streams of a pair share, and the connection attempt for a pair made to a host.
struct StreamSocket {
    enum class State { Idle, Connecting, Connected, Failed };

    int fd = -1;
    std::string host;
    uint16_t port = 0;
    State state = State::Idle;
    int error = 0;
    bool closeOnRelease = false;
    // A stream gives up its share once, in close() or else in its destructor, so the count goes 2,
    // 1, 0.
    int openStreams = 2; // streams not yet closed or destroyed
    Stream* input = nullptr;
    Stream* output = nullptr;

    ~StreamSocket() {
        // Catches a descriptor that streamClosed() left open because closeOnRelease was turned on
        // after both streams had closed.
        if (closeOnRelease && fd >= 0) ::close(fd);
    }

    // Starts the non-blocking connection; false when it cannot even begin.
    bool startConnect() {
        // The second stream to open joins the attempt the first one started; a failed attempt is
        // not retried.
        if (state != State::Idle) return state != State::Failed;
        const auto address = resolveIpv4Host(host);
        if (!address) return failNow(EHOSTUNREACH);
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) return failNow(errno);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        // The resolved bytes are already in network order, so they are copied as they stand, while
        // the port needs htons.
        std::copy(address->begin(), address->end(), reinterpret_cast<uint8_t*>(&to.sin_addr.s_addr));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            state = State::Connected;
        } else if (errno == EINPROGRESS) {
            state = State::Connecting;
        } else {
            // Refused at once: reported as an event, like any later failure.
            state = State::Connecting;
            error = errno;
        }
        return true;
    }

    // Records a failure that open() returns directly, without an event; the false result lets
    // callers return this call's value.
    bool failNow(int err) {
        state = State::Failed;
        error = err;
        return false;
    }

    // The socket became writable or failed while connecting: tell both streams.
    void finishConnect() {
        if (state != State::Connecting) return;
        int err = 0;
        socklen_t length = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
        // A connect() that was refused at once left its errno in `error`, and the socket itself
        // may no longer report it.
        if (err == 0) err = error;
        if (err == 0) {
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            // Writable with no pending error does not prove a connection, so a socket without a
            // peer counts as failed.
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) err = ENOTCONN;
        }
        state = err == 0 ? State::Connected : State::Failed;
        error = err;
        // Either stream's client may close the other one; keep both alive meanwhile.
        auto in = input ? input->shared_from_this() : nullptr;
        auto out = output ? output->shared_from_this() : nullptr;
        for (auto& stream : {in, out}) {
            // A stream not yet opened is skipped; its own open() will read the settled state.
            if (!stream || stream->status() != StreamStatus::Opening) continue;
            if (state == State::Connected) stream->connected();
            else stream->fail(err);
        }
    }

    void streamClosed(Stream* stream) {
        if (stream == input) input = nullptr;
        if (stream == output) output = nullptr;
        if (--openStreams == 0 && closeOnRelease && fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

namespace {

// Asks without waiting (timeout 0). Hang-up and error count as ready too, since a call on the
// socket would then return at once.
bool pollFor(int fd, short events) {
    if (fd < 0) return false;
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

} // namespace

Stream::Stream(std::shared_ptr<StreamSocket> socket, bool isInput) : socket_(std::move(socket)), isInput_(isInput) {
    (isInput_ ? socket_->input : socket_->output) = this;
}

Stream::~Stream() {
    // The source is dropped directly rather than through watch(), which may call
    // shared_from_this(), and that throws once the last owner is gone.
    if (auto source = std::static_pointer_cast<FileDescriptorSource>(source_)) source->invalidate();
    if (status_ != StreamStatus::Closed) socket_->streamClosed(this);
}

bool Stream::open() {
    if (status_ != StreamStatus::NotOpen) return false;
    if (!socket_->host.empty() && !socket_->startConnect()) {
        status_ = StreamStatus::Error;
        error_ = socket_->error;
        return false;
    }
    if (socket_->state == StreamSocket::State::Connected || socket_->host.empty()) {
        status_ = StreamStatus::Open;
        armed_ = true;
        // Without a loop the report is held back, and scheduleInRunLoop() posts it later;
        // openReported_ keeps it from being sent twice.
        if (!loop_.expired()) {
            openReported_ = true;
            post(StreamEventOpenCompleted);
        }
    } else {
        status_ = StreamStatus::Opening;
    }
    watch();
    return true;
}

void Stream::close() {
    if (status_ == StreamStatus::Closed) return;
    status_ = StreamStatus::Closed;
    armed_ = false;
    // With the status already Closed this just removes the source, and it must come before
    // streamClosed(), which may close the descriptor being watched.
    watch();
    socket_->streamClosed(this);
}

void Stream::setClient(unsigned events, Client client) {
    clientEvents_ = events;
    client_ = std::move(client);
}

void Stream::scheduleInRunLoop(const std::shared_ptr<RunLoop>& loop, const std::string& mode) {
    if (!loop) return;
    // A stream belongs to one loop at a time, so modes of a previous loop do not carry over.
    if (loop_.lock() != loop) modes_.clear();
    loop_ = loop;
    if (std::find(modes_.begin(), modes_.end(), mode) == modes_.end()) modes_.push_back(mode);
    if (status_ == StreamStatus::Open && !openReported_) {
        openReported_ = true;
        post(StreamEventOpenCompleted);
    }
    watch();
}

void Stream::removeFromRunLoop(const std::shared_ptr<RunLoop>& loop, const std::string& mode) {
    if (loop_.lock() != loop) return;
    modes_.erase(std::remove(modes_.begin(), modes_.end(), mode), modes_.end());
    if (modes_.empty()) loop_.reset();
    watch();
}

void Stream::setShouldCloseNativeSocket(bool close) { socket_->closeOnRelease = close; }

void Stream::rearm() {
    if (armed_ || status_ != StreamStatus::Open) return;
    armed_ = true;
    watch();
}

// Keeps exactly one run-loop source on the socket while a report is wanted:
// connection progress while opening, readiness while armed.
void Stream::watch() {
    if (auto old = std::static_pointer_cast<FileDescriptorSource>(source_)) {
        old->invalidate();
        source_.reset();
    }
    auto loop = loop_.lock();
    // A host pair has no descriptor before it is opened; open() calls watch() again once there is
    // one.
    if (!loop || socket_->fd < 0) return;
    unsigned events = 0;
    if (status_ == StreamStatus::Opening) events = FileDescriptorSource::Writable;
    else if (status_ == StreamStatus::Open && armed_) events = isInput_ ? FileDescriptorSource::Readable : FileDescriptorSource::Writable;
    if (events == 0) return;
    // A weak reference keeps the source, which the stream owns, from owning the stream in turn.
    std::weak_ptr<Stream> weak = shared_from_this();
    auto source = FileDescriptorSource::create(socket_->fd, events, [weak](unsigned occurred) {
        if (auto self = weak.lock()) self->onSocketEvent(occurred);
    });
    for (const auto& mode : modes_) loop->addSource(source, mode);
    source_ = source;
}

void Stream::onSocketEvent(unsigned events) {
    // The client may release its last reference to the stream during the calls below.
    auto self = shared_from_this();
    if (status_ == StreamStatus::Opening) {
        socket_->finishConnect();
        return;
    }
    if (status_ != StreamStatus::Open || !armed_) return;
    // Disarming before the client runs means unread data does not trigger the same report over and
    // over; read() or write() arms the stream again.
    armed_ = false;
    watch();
    if (isInput_) {
        uint8_t probe = 0;
        // Peeking tells data, end and error apart while leaving the byte in place for the client's
        // read().
        const ssize_t n = ::recv(socket_->fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) {
            deliver(StreamEventHasBytesAvailable);
        } else if (n == 0) {
            status_ = StreamStatus::AtEnd;
            deliver(StreamEventEndEncountered);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            // The wake-up brought nothing to read, so the stream waits again without telling the
            // client.
            rearm();
        } else {
            fail(errno);
        }
        return;
    }
    int err = 0;
    socklen_t length = sizeof err;
    ::getsockopt(socket_->fd, SOL_SOCKET, SO_ERROR, &err, &length);
    if (err != 0) fail(err);
    else if ((events & FileDescriptorSource::HangUp) && !(events & FileDescriptorSource::Writable)) {
        status_ = StreamStatus::AtEnd;
        deliver(StreamEventEndEncountered);
    } else {
        deliver(StreamEventCanAcceptBytes);
    }
}

void Stream::connected() {
    status_ = StreamStatus::Open;
    armed_ = true;
    openReported_ = true;
    // State and source are complete before the client is told, so it can read, write or close from
    // inside the callback.
    watch();
    deliver(StreamEventOpenCompleted);
}

void Stream::fail(int error) {
    status_ = StreamStatus::Error;
    error_ = error;
    armed_ = false;
    watch();
    deliver(StreamEventErrorOccurred);
}

void Stream::deliver(StreamEvent event) {
    // An event that fails these tests is lost, not kept for later. With a mask of 3 (open and
    // bytes available), CanAcceptBytes is 4, and 3 & 4 is 0, so it is dropped.
    if (status_ == StreamStatus::Closed || loop_.expired() || !(clientEvents_ & event) || !client_) return;
    auto self = shared_from_this();
    auto client = client_; // the client may replace itself
    client(*this, event);
}

void Stream::post(StreamEvent event) {
    auto loop = loop_.lock();
    // The queued call goes through deliver(), whose status check silences it if the stream is
    // closed before it runs.
    if (!loop) return;
    std::weak_ptr<Stream> weak = shared_from_this();
    loop->perform(
        [weak, event] {
            if (auto self = weak.lock()) self->deliver(event);
        },
        modes_);
}

ssize_t InputStream::read(uint8_t* buffer, size_t maxLength) {
    if (status_ == StreamStatus::AtEnd) return 0;
    if (status_ != StreamStatus::Open) return -1;
    const ssize_t n = ::recv(socket_->fd, buffer, maxLength, MSG_DONTWAIT);
    if (n > 0) {
        rearm();
        return n;
    }
    if (n == 0) {
        status_ = StreamStatus::AtEnd;
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        // Nothing to read yet also returns -1, but the status stays Open and a later
        // HasBytesAvailable follows; error() tells this from a real failure.
        rearm();
        error_ = errno;
        return -1;
    }
    status_ = StreamStatus::Error;
    error_ = errno;
    // The source is removed as the status is now Error; the caller learns of it from the return
    // value, not from an event.
    watch();
    return -1;
}

bool InputStream::hasBytesAvailable() const { return status_ == StreamStatus::Open && pollFor(socket_->fd, POLLIN); }

ssize_t OutputStream::write(const uint8_t* buffer, size_t length) {
    if (status_ != StreamStatus::Open) return -1;
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that could end the process.
    const ssize_t n = ::send(socket_->fd, buffer, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
        rearm();
        // The count may fall short: if 300 of 1000 bytes are taken, the caller must offer the
        // other 700 again.
        return n;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        rearm();
        // A full send buffer is no error: 0 bytes were taken, and the rearmed stream reports when
        // there is room.
        return 0;
    }
    status_ = StreamStatus::Error;
    error_ = errno;
    watch();
    return -1;
}

bool OutputStream::hasSpaceAvailable() const { return status_ == StreamStatus::Open && pollFor(socket_->fd, POLLOUT); }

StreamPair createStreamPairWithSocket(int nativeSocket) {
    if (nativeSocket < 0) return {};
    auto socket = std::make_shared<StreamSocket>();
    socket->fd = nativeSocket;
    // The host stays empty, which makes open() skip connecting and go straight to Open.
    socket->state = StreamSocket::State::Connected;
    const int flags = ::fcntl(nativeSocket, F_GETFL);
    if (flags < 0) return {};
    ::fcntl(nativeSocket, F_SETFL, flags | O_NONBLOCK);
    return StreamPair::over(socket);
}

StreamPair createStreamPairToHost(const std::string& host, uint16_t port) {
    // An empty host would be taken by open() for a socket that is already connected, so it gets an
    // empty pair.
    if (host.empty()) return {};
    auto socket = std::make_shared<StreamSocket>();
    socket->host = host;
    socket->port = port;
    socket->closeOnRelease = true;
    return StreamPair::over(socket);
}

} // namespace platform
