/*
 * Opens a non-blocking TCP socket and passes accepted connections to a callback from a run loop.
 * Connections can arrive once bindAny has succeeded, and scheduleInRunLoop then lets readiness
 * reports reach acceptPending. All methods share fd_, which is -1 after invalidate and makes later
 * calls fail or do nothing.
 */
#include "platform/net/ListeningSocket.h"

#include "platform/runloop/FileDescriptorSource.h"
#include "platform/runloop/RunLoop.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

std::shared_ptr<ListeningSocket> ListeningSocket::create(AcceptCallback onAccept) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return nullptr;
    return std::make_shared<ListeningSocket>(Key{}, fd, std::move(onAccept));
}

ListeningSocket::ListeningSocket(Key, int fd, AcceptCallback onAccept) : fd_(fd), onAccept_(std::move(onAccept)) {}

ListeningSocket::~ListeningSocket() { invalidate(); }

bool ListeningSocket::setReuseAddress(bool reuse) {
    const int value = reuse ? 1 : 0;
    return fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value) == 0;
}

bool ListeningSocket::bindAny(uint16_t port) {
    if (fd_ < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    static_assert(sizeof address == 16);
    return ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, SOMAXCONN) == 0;
}

uint16_t ListeningSocket::port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

void ListeningSocket::scheduleInRunLoop(const std::shared_ptr<RunLoop>& loop, const std::string& mode) {
    if (fd_ < 0 || !loop) return;
    if (!source_) {
        std::weak_ptr<ListeningSocket> weak = shared_from_this();
        // This object owns the source, so a strong pointer captured here would form a cycle and
        // keep the destructor from running.
        source_ = FileDescriptorSource::create(fd_, FileDescriptorSource::Readable, [weak](unsigned) {
            if (auto self = weak.lock()) self->acceptPending();
        });
    }
    loop->addSource(source_, mode);
}

void ListeningSocket::invalidate() {
    // The source is stopped before the close, so the loop does not watch a descriptor number the
    // system may hand out again.
    if (source_) source_->invalidate();
    source_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void ListeningSocket::acceptPending() {
    auto self = shared_from_this(); // the callback may invalidate and release this socket
    // fd_ is tested on each turn because the callback may have called invalidate.
    for (int accepts = 0; accepts < kMaxAcceptsPerEvent && fd_ >= 0; ++accepts) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // An empty queue also ends here, as accept4 on a non-blocking socket fails instead of
        // waiting.
        if (client < 0) return;
        if (onAccept_) onAccept_(client);
        else ::close(client);
    }
}

} // namespace platform
