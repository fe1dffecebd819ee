#pragma once
// Internal: the blocks waiting on a serial queue. Any thread adds one without
// a lock; one thread at a time, the queue's owner, takes them out in the
// order they were added.
//
// A push swaps itself in as the list's tail (one atomic exchange) and links
// the old tail to it. Only a push that finds the list empty does more: it
// sets the head and, unless the queue already has an owner, makes its caller
// the owner, who must then start the queue. So a producer feeding a busy
// queue never waits for a lock and never wakes anyone. Ownership then passes
// by hand (a drainer hands it to the next drainer, or to a sync caller whose
// turn it is) until the owner finds the list empty and gives it up.
//
// The owner takes the last node by setting the tail back to empty; a push
// that got in first is between its two steps, and the owner waits for its
// link (a few instructions, unless that thread was preempted).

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

    // Any thread. True when the caller became the owner and must start the
    // queue (a node is then visible).
    bool push(Node* node) {
        node->next.store(nullptr, std::memory_order_relaxed);
        if (Node* previous = tail_.exchange(node, std::memory_order_acq_rel)) {
            previous->next.store(node, std::memory_order_release);
            return false; // the list was not empty: whoever made it so saw to an owner
        }
        // Pairs with giveUp(): either the owner sees this head, or this push
        // sees the owner gone.
        head_.store(node, std::memory_order_seq_cst);
        if (owned_.load(std::memory_order_seq_cst) || owned_.exchange(true, std::memory_order_seq_cst))
            return false;
        // An owner that was giving up may have taken this node after all;
        // an empty list is given up again (the same way, as nodes may come).
        return visible() || !giveUp();
    }

    // Owner only: whether a node can be looked at.
    bool visible() const { return head_.load(std::memory_order_acquire) != nullptr; }
    // Owner only: the first node, or null when none is visible.
    Node* front() const { return head_.load(std::memory_order_acquire); }

    // Owner only: takes the first node, or returns null when none is visible.
    Node* tryTake() {
        Node* head = head_.load(std::memory_order_acquire);
        if (!head)
            return nullptr;
        Node* next = head->next.load(std::memory_order_acquire);
        if (!next) {
            // The last one: empty the list, unless a push got in after it.
            // The head is cleared first: a push that finds the list empty sets it anew.
            head_.store(nullptr, std::memory_order_relaxed);
            Node* expected = head;
            if (tail_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
                return head;
            while (!(next = head->next.load(std::memory_order_acquire)))
                ::sched_yield();
        }
        head_.store(next, std::memory_order_relaxed);
        return head;
    }

    // Owner only, having found nothing to take: true when it is no longer
    // the owner; false when a node came meanwhile and it still owns the list
    // (the node is then visible).
    bool giveUp() {
        owned_.store(false, std::memory_order_seq_cst);
        if (head_.load(std::memory_order_seq_cst) == nullptr)
            return true;
        return owned_.exchange(true, std::memory_order_seq_cst); // the node's producer may have claimed it
    }

private:
    // Producers' side and owner's side on separate cache lines.
    alignas(64) std::atomic<Node*> tail_{nullptr};
    alignas(64) std::atomic<Node*> head_{nullptr};
    std::atomic<bool> owned_{false};
};

} // namespace platform
