#include "platform/http/SocketSet.h"

#include <sys/epoll.h>

namespace platform::http_detail {

namespace {

// The event's data: the tag above the socket's number. Tags start at 1, so a
// descriptor the worker registers by number alone (tag 0) is never taken
// for a socket.
uint64_t token(int socket, uint32_t tag) { return uint64_t(tag) << 32 | uint32_t(socket); }

} // namespace

void SocketSet::opened(int socket) { connections_.insert(socket); }

void SocketSet::watch(int socket, uint32_t events) {
    unwatched_.erase(socket);
    epoll_event event{};
    event.events = events;
    const auto found = registered_.find(socket);
    if (found != registered_.end()) {
        event.data.u64 = token(socket, found->second);
        ::epoll_ctl(pollFd_, EPOLL_CTL_MOD, socket, &event);
        return;
    }
    if (++lastTag_ == 0) lastTag_ = 1;
    event.data.u64 = token(socket, lastTag_);
    if (::epoll_ctl(pollFd_, EPOLL_CTL_ADD, socket, &event) == 0) registered_.emplace(socket, lastTag_);
}

void SocketSet::unwatch(int socket) {
    if (!registered_.contains(socket)) return;
    if (connections_.contains(socket)) {
        unwatched_.insert(socket);
    } else {
        remove(socket);
    }
}

void SocketSet::closing(int socket) {
    if (registered_.contains(socket)) remove(socket);
    connections_.erase(socket);
}

std::optional<int> SocketSet::take(const epoll_event& event) {
    const int socket = int(uint32_t(event.data.u64));
    const auto found = registered_.find(socket);
    if (found == registered_.end() || token(socket, found->second) != event.data.u64) return std::nullopt;
    if (unwatched_.contains(socket)) {
        remove(socket);
        return std::nullopt;
    }
    return socket;
}

void SocketSet::remove(int socket) {
    ::epoll_ctl(pollFd_, EPOLL_CTL_DEL, socket, nullptr);
    registered_.erase(socket);
    unwatched_.erase(socket);
}

} // namespace platform::http_detail
