#include "platform/http/SocketSet.h"

#include <sys/epoll.h>
#include <sys/stat.h>

namespace platform::http_detail {

namespace {

// The event's data: the tag above the socket's number. Tags start at 1, so a
// descriptor the worker registers by number alone (tag 0) is never taken
// for a socket.
uint64_t token(int socket, uint32_t tag) { return uint64_t(tag) << 32 | uint32_t(socket); }

} // namespace

std::optional<SocketSet::Identity> SocketSet::identityOf(int socket) {
    struct stat info {};
    if (::fstat(socket, &info) != 0) return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

void SocketSet::opened(int socket) {
    // The number was free: whatever the books still say of it is of a socket
    // closed without a word.
    if (registered_.contains(socket) || connections_.contains(socket)) {
        closedSilently_.fetch_add(1, std::memory_order_relaxed);
        forget(socket);
    }
    connections_.insert(socket);
}

void SocketSet::watch(int socket, uint32_t events) {
    epoll_event event{};
    event.events = events;
    if (stillRegistered(socket)) {
        unwatched_.erase(socket);
        Registration& registration = registered_.at(socket);
        // A kept connection watched again for what it was watched for
        // before (the next request's answer) is armed as it is.
        if (registration.events == events) return;
        registration.events = events;
        event.data.u64 = token(socket, registration.tag);
        control(EPOLL_CTL_MOD, socket, &event);
        return;
    }
    const auto identity = identityOf(socket);
    if (!identity) {
        failedCalls_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (++lastTag_ == 0) lastTag_ = 1;
    event.data.u64 = token(socket, lastTag_);
    if (::epoll_ctl(pollFd_, EPOLL_CTL_ADD, socket, &event) != 0) {
        failedCalls_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    registered_.emplace(socket, Registration{lastTag_, *identity, events});
    registeredCount_.store(registered_.size(), std::memory_order_relaxed);
}

void SocketSet::unwatch(int socket) {
    if (!stillRegistered(socket)) return;
    if (connections_.contains(socket)) {
        unwatched_.insert(socket);
    } else {
        remove(socket);
    }
}

void SocketSet::closing(int socket) {
    if (stillRegistered(socket)) remove(socket);
    connections_.erase(socket);
}

std::optional<int> SocketSet::take(const epoll_event& event) {
    const int socket = int(uint32_t(event.data.u64));
    const auto found = registered_.find(socket);
    if (found == registered_.end() || token(socket, found->second.tag) != event.data.u64) return std::nullopt;
    if (unwatched_.contains(socket)) {
        remove(socket);
        return std::nullopt;
    }
    return socket;
}

SocketSet::Counts SocketSet::counts() const {
    return {failedCalls_.load(std::memory_order_relaxed), closedSilently_.load(std::memory_order_relaxed),
            registeredCount_.load(std::memory_order_relaxed)};
}

bool SocketSet::stillRegistered(int socket) {
    const auto found = registered_.find(socket);
    if (found == registered_.end()) return false;
    if (identityOf(socket) == found->second.identity) return true;
    closedSilently_.fetch_add(1, std::memory_order_relaxed);
    forget(socket);
    return false;
}

void SocketSet::forget(int socket) {
    registered_.erase(socket);
    connections_.erase(socket);
    unwatched_.erase(socket);
    registeredCount_.store(registered_.size(), std::memory_order_relaxed);
}

void SocketSet::remove(int socket) {
    control(EPOLL_CTL_DEL, socket, nullptr);
    registered_.erase(socket);
    unwatched_.erase(socket);
    registeredCount_.store(registered_.size(), std::memory_order_relaxed);
}

void SocketSet::control(int operation, int socket, epoll_event* event) {
    if (::epoll_ctl(pollFd_, operation, socket, event) != 0) failedCalls_.fetch_add(1, std::memory_order_relaxed);
}

} // namespace platform::http_detail
