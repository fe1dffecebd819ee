#pragma once
// Internal: the blocks waiting on a serial queue. Any thread adds one with two
// atomic operations and no lock; one thread at a time, the queue's owner,
// takes them out in the order they were added.
//
// The count of blocks added and not yet released says who owns the queue: the
// push that finds it at zero makes its caller the owner, who must then start
// the queue, and the release that brings it back to zero ends the ownership.
// A busy queue's producers therefore never wait for its drainer and never
// wake anyone. Ownership passes by hand (a drainer hands it to the next
// drainer, or to a sync caller whose turn it is), never by racing for it.
//
// The list itself is an intrusive linked list with a permanent stub node: a
// push swaps itself in as the tail, then links the old tail to it; the owner
// walks from the head. Between those two steps of a push the chain is broken
// for a moment; the owner then waits for the link rather than skipping ahead.

#include <atomic>
#include <cstddef>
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

    // Any thread. True when the list was idle: the caller now owns it. The
    // count comes first, so that an owner never takes a node it was not owed.
    bool push(Node* node) {
        const bool becameOwner = owed_.fetch_add(1, std::memory_order_acq_rel) == 0;
        link(node);
        return becameOwner;
    }

    // Owner only: `count` nodes it took are done with. True when nothing more
    // is owed: the caller no longer owns the list.
    bool release(size_t count) { return owed_.fetch_sub(count, std::memory_order_acq_rel) == count; }

    // Owner only: the first node not taken yet, or null when none is visible.
    Node* front() {
        if (head_ == &stub_) {
            Node* next = stub_.next.load(std::memory_order_acquire);
            if (!next)
                return nullptr;
            head_ = next;
        }
        return head_;
    }

    // Owner only: whether a node is visible, for watching without taking.
    bool visible() const { return head_ != &stub_ || stub_.next.load(std::memory_order_acquire) != nullptr; }

    // Owner only: takes the first node, or returns null when none can be
    // taken yet (none was added, or a push is between its two steps).
    Node* tryTake() {
        Node* head = front();
        if (!head)
            return nullptr;
        Node* next = head->next.load(std::memory_order_acquire);
        if (!next) {
            if (head != tail_.load(std::memory_order_acquire))
                return nullptr; // a later push has not linked itself yet
            link(&stub_);       // keeps the chain whole once the last node leaves
            next = head->next.load(std::memory_order_acquire);
            if (!next)
                return nullptr;
        }
        head_ = next;
        return head;
    }

    // Owner only, when a node is owed and not taken: waits out a push that
    // is between its two steps (a few instructions, unless it was preempted).
    Node* take() {
        for (;;) {
            if (Node* node = tryTake())
                return node;
            ::sched_yield();
        }
    }
    Node* waitFront() {
        for (;;) {
            if (Node* node = front())
                return node;
            ::sched_yield();
        }
    }

private:
    void link(Node* node) {
        node->next.store(nullptr, std::memory_order_relaxed);
        Node* previous = tail_.exchange(node, std::memory_order_acq_rel);
        previous->next.store(node, std::memory_order_release);
    }

    // Producers' side and owner's side on separate cache lines.
    alignas(64) std::atomic<size_t> owed_{0};
    std::atomic<Node*> tail_{&stub_};
    alignas(64) Node* head_ = &stub_;
    Node stub_;
};

} // namespace platform
