/*
 * Queues datagrams per sending address and hands them out in rotation. Three structures must
 * agree: waiting_ holds the queues, byCount_ one (length, sender) pair per non-empty queue, turns_
 * each such sender once. push makes room through take, and handTurn draws through pop.
 */
#include "platform/net/MulticastDnsInbox.h"

#include <algorithm>

namespace platform::mdns {

Inbox::Sender Inbox::senderOf(const Endpoint& source) {
    const auto& a = source.address;
    return Sender(a[0]) << 24 | Sender(a[1]) << 16 | Sender(a[2]) << 8 | Sender(a[3]);
}

void Inbox::push(Datagram datagram) {
    // Room is made before the queue is looked up, as take may erase this very sender's entry.
    if (size_ >= kMaxDatagrams) {
        take(byCount_.rbegin()->second);
        ++dropped_;
    }
    const Sender sender = senderOf(datagram.source);
    auto& queue = waiting_[sender];
    if (queue.empty()) turns_.push_back(sender);
    else byCount_.erase({queue.size(), sender});
    queue.push_back(std::move(datagram));
    byCount_.emplace(queue.size(), sender);
    ++size_;
}

// The sender must have something waiting. It is passed by value because push reads it from the
// byCount_ entry erased here.
Inbox::Datagram Inbox::take(Sender sender) {
    const auto found = waiting_.find(sender);
    auto& queue = found->second;
    byCount_.erase({queue.size(), sender});
    Datagram datagram = std::move(queue.front());
    queue.pop_front();
    --size_;
    if (queue.empty()) {
        waiting_.erase(found);
        turns_.erase(std::find(turns_.begin(), turns_.end(), sender));
    } else {
        byCount_.emplace(queue.size(), sender);
    }
    return datagram;
}

std::optional<Inbox::Datagram> Inbox::pop() {
    if (turns_.empty()) return std::nullopt;
    const Sender sender = turns_.front();
    Datagram datagram = take(sender);
    // Its turn passes: to the back of the line, if it has more waiting.
    if (!turns_.empty() && turns_.front() == sender) {
        turns_.pop_front();
        turns_.push_back(sender);
    }
    return datagram;
}

int Inbox::handTurn(const TurnClock& now, const std::function<void(Datagram&)>& handle) {
    const auto turnEnds = now() + kTurnTime;
    int handed = 0;
    while (handed < kHandledPerTurn && !empty() && now() < turnEnds) {
        auto datagram = pop();
        ++handed;
        handle(*datagram);
    }
    return handed;
}

} // namespace platform::mdns
