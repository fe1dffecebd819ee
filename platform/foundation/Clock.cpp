/*
 * Answers time queries from the machine's clocks or from one process-wide virtual clock, chosen on
 * each read by an atomic flag. Virtual wall time is not stored: it is an offset plus the virtual
 * monotonic count, so moving the count moves both. Changes update the atomics first and then call
 * the observers on the changing thread, which therefore read the new state.
 */
#include "platform/foundation/Clock.h"
#include "platform/foundation/Mutex.h"

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

namespace platform {
namespace {

int64_t realMonotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double realUnix() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct VirtualState {
    std::atomic<bool> active{false};
    std::atomic<bool> autoAdvance{false};
    std::atomic<int64_t> monotonic{0};
    std::atomic<int64_t> unixOffsetNanos{0}; // unix time = offset + monotonic
    platform::Mutex observersLock;
    std::map<int, std::function<void()>> observers WT_GUARDED_BY(observersLock);
    int nextToken WT_GUARDED_BY(observersLock) = 1;
};

VirtualState& virtualClock() {
    static auto* s = new VirtualState; // never destroyed: threads may read the clock during exit
    return *s;
}

// Runs the observers in token order from a copy taken under the lock. Calling them after its
// release lets an observer add or remove observers without deadlock; one removed after the copy
// still runs this once.
void notifyObservers() {
    std::vector<std::function<void()>> copy;
    {
        platform::MutexLock lock(virtualClock().observersLock);
        for (auto& [token, observer] : virtualClock().observers)
            copy.push_back(observer);
    }
    for (auto& observer : copy)
        observer();
}

} // namespace

int64_t Clock::monotonicNanos() {
    auto& s = virtualClock();
    return s.active.load(std::memory_order_acquire) ? s.monotonic.load() : realMonotonic();
}

int64_t Clock::realMonotonicNanos() {
    return realMonotonic();
}

double Clock::unixNow() {
    auto& s = virtualClock();
    if (!s.active.load(std::memory_order_acquire))
        return realUnix();
    return double(s.unixOffsetNanos.load() + s.monotonic.load()) / 1e9;
}

void Clock::useVirtual(double unixStart) {
    auto& s = virtualClock();
    const int64_t now = monotonicNanos();
    s.monotonic.store(now);
    // Makes offset plus count equal the requested start: with unixStart 1000 and now at 5 s, the
    // offset is 995 s.
    s.unixOffsetNanos.store(int64_t(unixStart * 1e9) - now);
    // Stored last with release order, so a reader whose acquire load sees this store also sees the
    // count and offset above.
    s.active.store(true, std::memory_order_release);
    notifyObservers();
}

void Clock::useReal() {
    virtualClock().active.store(false, std::memory_order_release);
    notifyObservers();
}

void Clock::setAutoAdvance(bool on) {
    virtualClock().autoAdvance.store(on);
    notifyObservers();
}

bool Clock::autoAdvances() {
    return virtualClock().autoAdvance.load();
}

bool Clock::isVirtual() {
    return virtualClock().active.load(std::memory_order_acquire);
}

void Clock::advance(int64_t nanos) {
    if (!isVirtual() || nanos <= 0)
        return;
    virtualClock().monotonic.fetch_add(nanos);
    notifyObservers();
}

void Clock::advanceTo(int64_t monotonicDeadline) {
    if (!isVirtual())
        return;
    int64_t current = virtualClock().monotonic.load();
    // A failed exchange reloads current, so time never moves backwards: with deadline 80, if
    // another thread reaches 90 first, the loop ends and 90 stands.
    while (current < monotonicDeadline &&
           !virtualClock().monotonic.compare_exchange_weak(current, monotonicDeadline)) {
    }
    notifyObservers();
}

int Clock::addAdvanceObserver(std::function<void()> observer) {
    platform::MutexLock lock(virtualClock().observersLock);
    const int token = virtualClock().nextToken++;
    virtualClock().observers.emplace(token, std::move(observer));
    return token;
}

void Clock::removeAdvanceObserver(int token) {
    platform::MutexLock lock(virtualClock().observersLock);
    virtualClock().observers.erase(token);
}

} // namespace platform
