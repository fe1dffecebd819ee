#pragma once
// How many bytes a kind of memory may hold across the whole process, shared
// by every connection that draws on it: a holder takes bytes before it
// allocates them and gives them back when it frees them. What peers'
// unfinished packets hold is bounded by the one peers() returns, whatever
// the number of connections. Safe from any thread; it calls nothing.

#include <atomic>
#include <cstddef>

class HeldBytesBudget {
public:
    // Eight of the largest packets a peer may announce (PacketAssembler) at once.
    static constexpr size_t kPeersLimit = 8u << 20;

    explicit HeldBytesBudget(size_t limit) : limit_(limit) {}
    HeldBytesBudget(const HeldBytesBudget&) = delete;
    HeldBytesBudget& operator=(const HeldBytesBudget&) = delete;

    // Takes `bytes` when what is held stays within the limit; takes nothing otherwise.
    bool take(size_t bytes);
    // Gives back bytes taken earlier.
    void give(size_t bytes);
    size_t held() const { return held_.load(std::memory_order_relaxed); }
    size_t limit() const { return limit_; }

    // What all peers' unfinished packets in this process hold (kPeersLimit).
    static HeldBytesBudget& peers();

private:
    const size_t limit_;
    std::atomic<size_t> held_{0};
};
