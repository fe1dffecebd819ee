#pragma once
// The datagrams a multicast DNS socket delivered and the responder has not
// handled yet. On a flooded link they come faster than a busy device handles
// them: left in the socket, the kernel drops whatever arrives once its buffer
// is full, the one answer of a friend as readily as the flood. So the socket
// is read out as soon as it has something (a cheap copy) and the datagrams
// wait here instead, one queue per sending address, handed out taking turns
// across the senders: a host flooding the link has its datagrams wait behind
// one of each other host, never in front of them.
//
// Bounded: at most kMaxDatagrams wait; past that the oldest datagram of the
// sender with the most waiting is dropped, so the flooder loses its own and
// a quiet host's datagram always gets through.
//
// The responder is handed the datagrams a turn at a time (handTurn): at most
// kHandledPerTurn, and none begun once kTurnTime has passed since the turn
// began. On a starved processor a flood's datagrams cost so much that a
// count alone held the loop (the friend's connection, the timers) for
// seconds, while the inbox drops what it cannot take.

#include "platform/net/DnsMessage.h"
#include "platform/net/MulticastDnsResponder.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace platform::mdns {

class Inbox {
public:
    static constexpr size_t kMaxDatagrams = 256;

    struct Datagram {
        Endpoint source;
        dns::Bytes bytes;
    };

    // Queues a datagram, dropping the oldest of the busiest sender when full.
    void push(Datagram datagram);
    // The next datagram, senders taking turns; nullopt when none waits.
    std::optional<Datagram> pop();
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Datagrams dropped so far for want of room.
    uint64_t dropped() const { return dropped_; }

    static constexpr int kHandledPerTurn = 32;
    static constexpr std::chrono::steady_clock::duration kTurnTime = std::chrono::milliseconds(5);
    using TurnClock = std::function<std::chrono::steady_clock::time_point()>;
    // Hands datagrams to `handle` until the turn's bound (see above); the
    // rest wait for the next turn. Returns how many were handed.
    int handTurn(const TurnClock& now, const std::function<void(Datagram&)>& handle);

private:
    using Sender = uint32_t;
    static Sender senderOf(const Endpoint& source);
    // Takes the oldest datagram of a sender, keeping the indexes in step.
    Datagram take(Sender sender);

    std::map<Sender, std::deque<Datagram>> waiting_;
    std::set<std::pair<size_t, Sender>> byCount_; // the busiest sender last
    std::deque<Sender> turns_;                    // senders with datagrams, next first
    size_t size_ = 0;
    uint64_t dropped_ = 0;
};

} // namespace platform::mdns
