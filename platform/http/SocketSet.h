#pragma once
// The transfer sockets in the worker's epoll set. Touched only by the thread
// driving the transfers (the worker); its counts may be read from any thread.
//
// A connection socket the transport stops watching stays in the set while the
// connection is kept (taking it out and putting it back would cost two calls
// per request); any other socket leaves at once, since it may be closed
// without a word. A connection socket closed through closing() leaves the set
// before the close, so the books never name a number whose socket is gone.
//
// The transport may still close a socket without a word: a connection attempt
// it gives up (a cancelled connect, the losing address of two) goes without
// its close callback. The kernel drops such a socket from the set by itself,
// but the books would go on naming its number, and the next socket given that
// number would be changed (EPOLL_CTL_MOD) instead of added, fail, and never
// be watched. So each registration remembers which socket it is (device and
// inode): a number whose socket is no longer the one registered is forgotten,
// never changed or deleted, and a number the transport opens anew is always
// fresh. No epoll call of the set then fails; failures are counted all the
// same, for the tests to see that none did.
//
// Each registration carries its own tag in the ready events, so that an event
// collected before a close, naming a number taken since by a new socket, is
// dropped. Internal to platform/http.

#include <atomic>
#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>

struct epoll_event;

namespace platform::http_detail {

class SocketSet {
public:
    explicit SocketSet(int pollFd) : pollFd_(pollFd) {}
    SocketSet(const SocketSet&) = delete;
    SocketSet& operator=(const SocketSet&) = delete;

    // A connection socket the transport opened; it is closed through
    // closing(), or silently (see above).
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

    struct Counts {
        // epoll_ctl calls that failed (the set's books were wrong).
        uint64_t failedCalls = 0;
        // Sockets found closed without a word while still in the books.
        uint64_t closedSilently = 0;
        // Sockets in the set now.
        uint64_t registered = 0;
    };
    Counts counts() const;

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Identity&) const = default;
    };
    struct Registration {
        uint32_t tag = 0;
        Identity identity;
        uint32_t events = 0; // what the set is armed for
    };
    static std::optional<Identity> identityOf(int socket);
    // Whether the number still names the socket registered under it; if not,
    // the registration died with that socket and is forgotten here.
    bool stillRegistered(int socket);
    void forget(int socket);
    void remove(int socket);
    void control(int operation, int socket, epoll_event* event);

    const int pollFd_;
    // Each socket in the set with its registration.
    std::unordered_map<int, Registration> registered_;
    // Connection sockets, closed through closing() (or silently).
    std::unordered_set<int> connections_;
    // Connection sockets in the set that the transport does not watch.
    std::unordered_set<int> unwatched_;
    uint32_t lastTag_ = 0;
    std::atomic<uint64_t> failedCalls_{0};
    std::atomic<uint64_t> closedSilently_{0};
    std::atomic<uint64_t> registeredCount_{0};
};

} // namespace platform::http_detail
