/*
 * Tracks who is inside an object in one atomic word and aborts a call that would overlap another
 * thread's write. Each entry works out the next word from the last one seen and installs it by
 * compare-and-swap; each exit lowers the depth the same way. Every enter needs one matching leave,
 * which Scope supplies.
 */
#include "platform/foundation/OverlapChecker.h"

#if WT_SEQUENCE_CHECKS

#include "platform/foundation/CurrentThread.h"
#include "platform/foundation/ThreadCheckAbort.h"

namespace platform {
namespace {

// The low half holds the depth under the writing bit, the high half the thread id: thread 5
// writing two calls deep is 0x0000000580000002.
constexpr uint64_t kWriting = uint64_t{1} << 31;
constexpr uint64_t kDepth = kWriting - 1;

pid_t threadOf(uint64_t state) {
    return static_cast<pid_t>(state >> 32);
}

uint64_t stateOf(pid_t thread, uint64_t flags, uint64_t depth) {
    return uint64_t(static_cast<uint32_t>(thread)) << 32 | flags | depth;
}

} // namespace

void OverlapChecker::enter(const char* object, const char* method, bool writes) const {
    const pid_t caller = currentThreadId();
    uint64_t state = state_.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t depth = state & kDepth;
        const bool writing = (state & kWriting) != 0;
        const bool mine = threadOf(state) == caller;
        uint64_t next;
        if (depth == 0)
            next = stateOf(caller, writes ? kWriting : 0, 1);
        else if (writing && mine)
            next = state + 1; // a write calling into its own object
        else if (!writing && !writes)
            next = stateOf(caller, 0, depth + 1); // readers share; the latest is named
        else
            abortThreadCheck(object, method, "is in use on", describeThread(threadOf(state)));
        // A failed exchange reloads state, so the rules are applied again to what the other thread
        // left.
        if (state_.compare_exchange_weak(state, next, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
}

void OverlapChecker::leave() const {
    uint64_t state = state_.load(std::memory_order_relaxed);
    for (;;) {
        // The last call out clears the id and writing bit too; earlier ones lower only the depth,
        // so the id may name a reader that has left.
        const uint64_t next = (state & kDepth) == 1 ? 0 : state - 1;
        if (state_.compare_exchange_weak(state, next, std::memory_order_release, std::memory_order_relaxed))
            return;
    }
}

} // namespace platform

#endif
