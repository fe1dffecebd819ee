#pragma once
// The transfer sockets in the worker's epoll set. Touched only by the thread
// driving the transfers.
//
// A connection socket the transport stops watching stays in the set while the
// connection is kept (taking it out and putting it back would cost two calls
// per request); any other socket leaves at once, since it may be closed
// without a word. Every connection socket is closed through closing() first,
// so the set never holds, and the books never name, a number whose socket is
// gone: another thread may have it for a file by then. Each registration
// carries its own tag in the ready events, so that an event collected before
// a close, naming a number taken since by a new socket, is dropped.
// Internal to platform/http.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

struct epoll_event;

namespace platform::http_detail {

class SocketSet {
public:
    explicit SocketSet(int pollFd) : pollFd_(pollFd) {}
    SocketSet(const SocketSet&) = delete;
    SocketSet& operator=(const SocketSet&) = delete;

    // A connection socket the transport opened; it is closed through closing().
    void opened(int socket);
    // Watches the socket for these epoll events (EPOLLIN, EPOLLOUT).
    void watch(int socket, uint32_t events);
    // The transport no longer watches the socket.
    void unwatch(int socket);
    // The socket is about to be closed: it leaves the set and the books.
    void closing(int socket);
    // The socket a ready event is for, to hand to the transport; nothing for
    // an event of an earlier registration, or of a kept socket nobody watches
    // (an idle connection the server closed): that one leaves the set now,
    // so that it does not end every sleep.
    std::optional<int> take(const epoll_event& event);

    // Sockets in the set, watched or kept.
    size_t size() const { return registered_.size(); }
    bool isKept(int socket) const { return unwatched_.contains(socket); }

private:
    void remove(int socket);

    const int pollFd_;
    // Each socket in the set with the tag of its registration.
    std::unordered_map<int, uint32_t> registered_;
    // Connection sockets, closed through closing().
    std::unordered_set<int> connections_;
    // Connection sockets in the set that the transport does not watch.
    std::unordered_set<int> unwatched_;
    uint32_t lastTag_ = 0;
};

} // namespace platform::http_detail
