#pragma once
// An IPv4 TCP listening socket whose accepted connections are handed, as
// native sockets, to a callback on the run loop it is scheduled on. The
// callback owns each socket it is given.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class RunLoop;
class FileDescriptorSource;

class ListeningSocket : public std::enable_shared_from_this<ListeningSocket> {
public:
    using AcceptCallback = std::function<void(int nativeSocket)>;
    // Connections accepted per readiness report; those still waiting are
    // reported again on the loop's next pass, after its other sources. A host
    // that connects as fast as it is accepted thus cannot hold the loop.
    static constexpr int kMaxAcceptsPerEvent = 16;

    // Null when no socket can be made.
    static std::shared_ptr<ListeningSocket> create(AcceptCallback onAccept);
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    bool setReuseAddress(bool reuse);
    // Binds to the any-address and `port` (0: the system picks one) and listens.
    bool bindAny(uint16_t port = 0);
    // The bound port in host order; 0 before a successful bind.
    uint16_t port() const;

    void scheduleInRunLoop(const std::shared_ptr<RunLoop>& loop, const std::string& mode);
    // Stops accepting and closes the socket; final.
    void invalidate();
    bool isValid() const { return fd_ >= 0; }

private:
    struct Key {
        explicit Key() = default;
    };

public:
    ListeningSocket(Key, int fd, AcceptCallback onAccept);

private:
    void acceptPending();

    int fd_ = -1;
    AcceptCallback onAccept_;
    std::shared_ptr<FileDescriptorSource> source_;
};

} // namespace platform
