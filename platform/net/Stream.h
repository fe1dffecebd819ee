#pragma once
// Byte streams over a TCP socket, in pairs: an input stream and an output
// stream sharing one socket, made on a socket that is already connected or on
// a connection to a host and port that the pair opens itself. A stream reports
// to its client on the run loop it is scheduled on:
//   OpenCompleted      the stream is open (for a host: the connection is made)
//   HasBytesAvailable  a read will not block; reported again after each read
//   CanAcceptBytes     a write will not block; reported again after each write
//   ErrorOccurred      the connection failed (error() says why)
//   EndEncountered     the peer closed its side
// Nothing is reported while a stream is not scheduled; close() is final and
// stops every report, including ones already due.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

class RunLoop;
struct StreamSocket;

enum StreamEvent : unsigned {
    StreamEventNone = 0,
    StreamEventOpenCompleted = 1,
    StreamEventHasBytesAvailable = 2,
    StreamEventCanAcceptBytes = 4,
    StreamEventErrorOccurred = 8,
    StreamEventEndEncountered = 16,
};

enum class StreamStatus { NotOpen, Opening, Open, AtEnd, Closed, Error };

class Stream : public std::enable_shared_from_this<Stream> {
public:
    using Client = std::function<void(Stream& stream, StreamEvent event)>;

    virtual ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Starts opening; false when it failed at once (the host name cannot be
    // resolved, no socket can be made). Completion is reported as OpenCompleted.
    bool open();
    void close();
    StreamStatus status() const { return status_; }
    // The errno of the failure behind ErrorOccurred; 0 otherwise.
    int error() const { return error_; }

    // The client gets the events in `events` (a mask of StreamEvent).
    void setClient(unsigned events, Client client);
    void scheduleInRunLoop(const std::shared_ptr<RunLoop>& loop, const std::string& mode);
    void removeFromRunLoop(const std::shared_ptr<RunLoop>& loop, const std::string& mode);
    // The run loop the stream is scheduled on; null while it is on none.
    std::shared_ptr<RunLoop> runLoop() const { return loop_.lock(); }
    // Whether closing both streams of the pair closes the socket (default: no
    // for a pair made on a socket, yes for a pair made to a host).
    void setShouldCloseNativeSocket(bool close);

protected:
    Stream(std::shared_ptr<StreamSocket> socket, bool isInput);
    // Asks for the next readiness report after the client consumed the last one.
    void rearm();
    void fail(int error);
    void watch();

    std::shared_ptr<StreamSocket> socket_;
    StreamStatus status_ = StreamStatus::NotOpen;
    int error_ = 0;

private:
    friend struct StreamSocket;
    void connected();
    void onSocketEvent(unsigned events);
    void deliver(StreamEvent event);
    void post(StreamEvent event);

    const bool isInput_;
    unsigned clientEvents_ = 0;
    Client client_;
    std::weak_ptr<RunLoop> loop_;
    std::vector<std::string> modes_;
    std::shared_ptr<void> source_; // the run-loop source while watching the socket
    bool armed_ = false;
    bool openReported_ = false;
};

class InputStream : public Stream {
public:
    // Bytes read, 0 at the end of the stream, -1 on error (error() says which).
    ssize_t read(uint8_t* buffer, size_t maxLength);
    // True when a read would not block (data, end of stream or an error is waiting).
    bool hasBytesAvailable() const;

private:
    // Made only in pairs, owned by shared pointers (see below).
    friend struct StreamPair;
    explicit InputStream(std::shared_ptr<StreamSocket> socket) : Stream(std::move(socket), true) {}
};

class OutputStream : public Stream {
public:
    // Bytes written (possibly fewer than offered, possibly 0), -1 on error.
    ssize_t write(const uint8_t* buffer, size_t length);
    // True when a write would not block.
    bool hasSpaceAvailable() const;

private:
    friend struct StreamPair;
    explicit OutputStream(std::shared_ptr<StreamSocket> socket) : Stream(std::move(socket), false) {}
};

struct StreamPair {
    std::shared_ptr<InputStream> input;
    std::shared_ptr<OutputStream> output;
    explicit operator bool() const { return input && output; }
    // Both streams of one socket.
    static StreamPair over(const std::shared_ptr<StreamSocket>& socket) {
        return {std::shared_ptr<InputStream>(new InputStream(socket)), std::shared_ptr<OutputStream>(new OutputStream(socket))};
    }
};

// A pair over a connected socket; the pair does not close it unless asked to.
StreamPair createStreamPairWithSocket(int nativeSocket);
// A pair that connects to host:port when opened. The host is a dotted IPv4
// address, "localhost", a ".local." name learnt through multicast DNS, or any
// name the system resolver knows.
StreamPair createStreamPairToHost(const std::string& host, uint16_t port);

} // namespace platform
