#include "platform/runloop/Poller.h"

#include "platform/runloop/FileDescriptorSource.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace platform {
namespace {

using Source = FileDescriptorSource;

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("run loop: ") + what + ": " + std::strerror(errno));
}

uint32_t toEpoll(unsigned events) {
    uint32_t mask = 0;
    if (events & Source::Readable)
        mask |= EPOLLIN | EPOLLRDHUP;
    if (events & Source::Writable)
        mask |= EPOLLOUT;
    return mask;
}

unsigned fromEpoll(uint32_t mask) {
    unsigned events = 0;
    if (mask & (EPOLLIN | EPOLLPRI))
        events |= Source::Readable;
    if (mask & EPOLLOUT)
        events |= Source::Writable;
    if (mask & EPOLLERR)
        events |= Source::Error;
    if (mask & (EPOLLHUP | EPOLLRDHUP))
        events |= Source::HangUp;
    return events;
}

void drain(int fd) {
    uint64_t value = 0;
    while (::read(fd, &value, sizeof value) > 0) {
    }
}

} // namespace

Poller::Poller() {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0)
        fail("epoll_create1");
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (wakeFd_ < 0 || timerFd_ < 0)
        fail("eventfd/timerfd");
    for (int fd : {wakeFd_, timerFd_}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0)
            fail("epoll_ctl");
    }
}

Poller::~Poller() {
    for (int fd : {timerFd_, wakeFd_, epollFd_})
        if (fd >= 0)
            ::close(fd);
}

bool Poller::setInterest(int fd, unsigned events) {
    if (events == 0) {
        // The descriptor may already be closed, which removed it from the set.
        epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
        return true;
    }
    epoll_event ev{};
    ev.events = toEpoll(events);
    ev.data.fd = fd;
    if (epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev) == 0)
        return true;
    if (errno == ENOENT && epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) == 0)
        return true;
    return false;
}

std::vector<Poller::Event> Poller::wait(int64_t realDeadline) {
    int timeoutMs = -1;
    if (realDeadline == 0) {
        timeoutMs = 0;
    } else if (realDeadline > 0) {
        // A positive deadline is never all zeros, which would disarm the timer.
        itimerspec expiry{};
        expiry.it_value.tv_sec = time_t(realDeadline / 1'000'000'000);
        expiry.it_value.tv_nsec = long(realDeadline % 1'000'000'000);
        timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &expiry, nullptr);
    }

    epoll_event ready[64];
    int count = -1;
    do {
        count = epoll_wait(epollFd_, ready, 64, timeoutMs);
    } while (count < 0 && errno == EINTR);
    if (count < 0)
        fail("epoll_wait");

    if (realDeadline > 0) {
        const itimerspec disarm{};
        timerfd_settime(timerFd_, 0, &disarm, nullptr);
    }

    std::vector<Event> events;
    events.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const int fd = ready[i].data.fd;
        if (fd == wakeFd_ || fd == timerFd_) {
            drain(fd);
            continue;
        }
        events.push_back({fd, fromEpoll(ready[i].events)});
    }
    return events;
}

void Poller::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

} // namespace platform
