#include "platform/runloop/Poller.h"

#include "platform/runloop/FileDescriptorSource.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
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

// An event carries its descriptor and the registration it was watched under:
// the number alone may name another file by the time the event is handled.
uint64_t eventData(int fd, uint32_t registration) {
    return uint64_t(registration) << 32 | uint32_t(fd);
}

int64_t realMonotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Kernels before 5.11 have no epoll_pwait2: the wait then takes whole
// milliseconds, rounded up so that it never ends before the deadline.
std::atomic<bool> nanosecondWaits{true};

int waitFor(int epollFd, epoll_event* ready, int capacity, int64_t timeoutNanos) {
    if (timeoutNanos < 0)
        return epoll_wait(epollFd, ready, capacity, -1);
    if (nanosecondWaits.load(std::memory_order_relaxed)) {
        const timespec timeout{time_t(timeoutNanos / 1'000'000'000), long(timeoutNanos % 1'000'000'000)};
        const int count = epoll_pwait2(epollFd, ready, capacity, &timeout, nullptr);
        if (count >= 0 || errno != ENOSYS)
            return count;
        nanosecondWaits.store(false, std::memory_order_relaxed);
    }
    const int64_t millis = std::min<int64_t>((timeoutNanos + 999'999) / 1'000'000, INT32_MAX);
    return epoll_wait(epollFd, ready, capacity, int(millis));
}

} // namespace

Poller::Poller() {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0)
        fail("epoll_create1");
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        fail("eventfd");
    // Edge-triggered: every write reports the descriptor once, so its
    // counter is never read back (a system call less per wake-up; it would
    // take 2^64 wake-ups to fill it).
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.u64 = eventData(wakeFd_, 0);
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0)
        fail("epoll_ctl");
}

Poller::~Poller() {
    for (int fd : {wakeFd_, epollFd_})
        if (fd >= 0)
            ::close(fd);
}

bool Poller::setInterest(int fd, uint32_t registration, unsigned events) {
    if (events == 0) {
        // The descriptor may already be closed, which removed it from the set.
        epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
        return true;
    }
    epoll_event ev{};
    ev.events = toEpoll(events);
    ev.data.u64 = eventData(fd, registration);
    if (epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev) == 0)
        return true;
    if (errno == ENOENT && epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) == 0)
        return true;
    return false;
}

std::vector<Poller::Event> Poller::wait(int64_t realDeadline) {
    // The deadline goes to the wait itself, to the nanosecond: a timer
    // descriptor armed and disarmed around every wait cost two system calls
    // more, and a read when it fired.
    epoll_event ready[64];
    int count = -1;
    do {
        const int64_t timeout = realDeadline < 0 ? -1 : std::max<int64_t>(0, realDeadline - realMonotonicNow());
        count = waitFor(epollFd_, ready, 64, timeout);
    } while (count < 0 && errno == EINTR);
    if (count < 0)
        fail("epoll_wait");

    // Most waits end by a wake-up alone, which is not reported: no list is made for it.
    std::vector<Event> events;
    for (int i = 0; i < count; ++i) {
        const int fd = int(uint32_t(ready[i].data.u64));
        if (fd == wakeFd_)
            continue;
        events.push_back({fd, uint32_t(ready[i].data.u64 >> 32), fromEpoll(ready[i].events)});
    }
    return events;
}

void Poller::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

} // namespace platform
