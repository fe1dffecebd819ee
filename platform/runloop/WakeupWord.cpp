#include "platform/runloop/WakeupWord.h"

#include <cerrno>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {
long futex(std::atomic<uint32_t>& word, int operation, uint32_t value, const timespec* timeout) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex is the atomic's own word");
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), operation, value, timeout, nullptr, 0);
}
} // namespace

bool WakeupWord::sleep(Ticket ticket, std::chrono::nanoseconds limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    const timespec timeout{time_t(seconds.count()), long((limit - seconds).count())};
    // EAGAIN: the word changed before the sleep began; EINTR: a signal. Both
    // count as a wake-up, and the waiter looks again.
    return futex(word_, FUTEX_WAIT_PRIVATE, ticket, &timeout) == 0 || errno != ETIMEDOUT;
}

void WakeupWord::wakeOne() {
    word_.fetch_add(1, std::memory_order_release);
    futex(word_, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

} // namespace platform
