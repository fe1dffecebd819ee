#pragma once
// Internal: the blocks waiting on a serial queue. Any thread adds one without
// a lock; one thread at a time, the queue's owner, takes them in the order
// they were added.
//
// A push swaps itself in as the list's tail (one atomic exchange) and links
// the old tail to it. The owner walks the links from the head: the head is
// the node it took last, which stays in the list until the next one is taken,
// so a producer always has a tail to link to and the owner never touches the
// tail while blocks keep coming.
//
// An empty tail means the queue is idle: the push that finds it so makes its
// caller the owner, who must then start the queue; so a producer feeding a
// busy queue never waits for a lock and never wakes anyone. Ownership passes
// by hand (a drainer hands it to the next drainer, or to a sync caller whose
// turn it is) until the owner, finding nothing after its head, empties the
// tail. A push that got in first is then between its two steps, and the owner
// waits for its link (a few instructions, unless that thread was preempted).

#include <atomic>
#include <sched.h>

namespace platform {

class PendingList {
public:
    struct Node {
        std::atomic<Node*> next{nullptr};
    };

    PendingList() = default;
    PendingList(const PendingList&) = delete;
    PendingList& operator=(const PendingList&) = delete;

    // Any thread. True when the queue was idle: the caller now owns it and
    // must start it (the node is then next()).
    bool push(Node* node) {
        node->next.store(nullptr, std::memory_order_relaxed);
        if (Node* previous = tail_.exchange(node, std::memory_order_acq_rel)) {
            previous->next.store(node, std::memory_order_release);
            return false;
        }
        stub_.next.store(node, std::memory_order_relaxed);
        head_ = &stub_;
        return true;
    }

    // Owner only: the node after the head, or null when none is visible yet.
    Node* next() const { return head_->next.load(std::memory_order_acquire); }
    bool visible() const { return next() != nullptr; }
    void waitForNext() const {
        while (!visible())
            ::sched_yield();
    }

    // Owner only, with next() visible: takes it as the new head. Returns the
    // node it replaces, which has left the list (null when that was the list's own).
    Node* advance() {
        Node* previous = head_;
        head_ = previous->next.load(std::memory_order_acquire);
        return previous == &stub_ ? nullptr : previous;
    }
    Node* head() const { return head_; }

    // Owner only, with nothing visible after the head: true when the queue
    // is idle and the caller no longer owns it (`retired` is then the head,
    // which has left the list, or null); false when a push has begun, whose
    // node waitForNext() will show.
    bool giveUp(Node*& retired) {
        Node* head = head_;
        Node* expected = head;
        if (!tail_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel,
                                           std::memory_order_relaxed))
            return false;
        retired = head == &stub_ ? nullptr : head;
        return true;
    }

private:
    // Producers' side and owner's side on separate cache lines.
    alignas(64) std::atomic<Node*> tail_{nullptr};
    alignas(64) Node* head_ = &stub_;
    Node stub_;
};

} // namespace platform
