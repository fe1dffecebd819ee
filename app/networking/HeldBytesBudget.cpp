/*
 * Counts held bytes without a lock: take() checks the limit again whenever another thread moves
 * the count, and comparing against limit_ - held keeps held + bytes from overflowing.
 */
#include "app/networking/HeldBytesBudget.h"

bool HeldBytesBudget::take(size_t bytes) {
    size_t held = held_.load(std::memory_order_relaxed);
    do {
        if (bytes > limit_ - held) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void HeldBytesBudget::give(size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

HeldBytesBudget& HeldBytesBudget::peers() {
    static HeldBytesBudget budget(kPeersLimit);
    return budget;
}
