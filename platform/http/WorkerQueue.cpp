#include "platform/http/WorkerQueue.h"

#include "platform/foundation/Clock.h"
#include "platform/http/Transfer.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace platform::http_detail {

CommandQueue::CommandQueue() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "HTTP worker wake-up");
}

CommandQueue::~CommandQueue() { ::close(wakeFd_); }

void CommandQueue::post(Command command) {
    {
        MutexLock lock(mutex_);
        commands_.push_back(std::move(command));
        hasCommands_.store(true, std::memory_order_seq_cst);
    }
    // Only a worker asleep in its poll needs the wake-up call: a busy one
    // sees the flag by itself before it sleeps.
    if (sleeping_.exchange(false, std::memory_order_seq_cst)) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }
}

std::vector<CommandQueue::Command>& CommandQueue::take() {
    taken_.clear();
    // The flag is raised under the lock after each command is added, so a
    // pass that reads it lowered has nothing to take but what is being
    // posted this moment, and that poster's wake-up keeps the worker from
    // sleeping past it (sleep() reads the flag after raising `sleeping`).
    // The worker passes about twice per request, and finds commands in one.
    if (!hasCommands_.load(std::memory_order_acquire)) return taken_;
    MutexLock lock(mutex_);
    taken_.swap(commands_);
    hasCommands_.store(false, std::memory_order_relaxed);
    return taken_;
}

void CommandQueue::sleep(CURLM* multi, int waitMillis) {
    sleeping_.store(true, std::memory_order_seq_cst);
    if (hasCommands_.load(std::memory_order_seq_cst)) {
        sleeping_.store(false, std::memory_order_relaxed);
        return;
    }
    // curl_multi_wait, not curl_multi_poll: the wake-up descriptor is
    // always there to sleep on, and curl's own wake-up pair, which
    // curl_multi_poll would add to every poll, is never written.
    curl_waitfd wake{wakeFd_, CURL_WAIT_POLLIN, 0};
    const CURLMcode polled = curl_multi_wait(multi, &wake, 1, waitMillis, nullptr);
    if (polled != CURLM_OK) {
        // Not a sleep curl could make (out of memory): the wake-up alone,
        // briefly, so that the worker neither spins nor holds the
        // transfers up for long.
        pollfd alone{wakeFd_, POLLIN, 0};
        wake.revents = ::poll(&alone, 1, std::min(waitMillis, kFailedPollMillis)) > 0 ? CURL_WAIT_POLLIN : 0;
    }
    sleeping_.store(false, std::memory_order_relaxed);
    // Read back, or the descriptor would end every sleep from now on.
    if (wake.revents & CURL_WAIT_POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
    }
}

void TimerQueue::add(int64_t deadline, std::function<void()> work) { timers_.emplace(deadline, std::move(work)); }

void TimerQueue::runDue() {
    const int64_t now = Clock::realMonotonicNanos();
    while (!timers_.empty() && timers_.begin()->first <= now) {
        auto work = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        work();
    }
}

int64_t TimerQueue::millisUntilNext(int64_t now, int64_t limit) const {
    if (timers_.empty()) return limit;
    return std::min<int64_t>(limit, std::max<int64_t>(0, (timers_.begin()->first - now) / 1'000'000 + 1));
}

} // namespace platform::http_detail
