// The lock-free hand-off under serial queues, driven directly: ownership must
// pass to exactly one thread at a time, nothing may be lost or reordered per
// producer, and memory freed on another thread must come back to its maker.

#include "platform/runloop/PendingList.h"
#include "platform/runloop/HandoffMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace platform;

namespace {

struct Item : PendingList::Node {
    int producer = 0;
    int sequence = 0;
};

} // namespace

// Producers push while an owner drains and gives the list up whenever it
// finds nothing, so pushes keep racing the give-up; whoever a push makes the
// owner hands over to the draining thread.
TEST(PendingList, OwnershipPassesToOneThreadAtATimeAndNothingIsLostOrReordered) {
    constexpr int kProducers = 3, kEach = 60'000;
    PendingList list;
    std::atomic<int> owners{0};    // threads that believe they own the list
    std::atomic<int> handovers{0}; // ownerships given to the drainer, not yet taken up
    std::atomic<int> faults{0};
    std::atomic<bool> finished{false};
    std::vector<int> expected(kProducers, 0);
    int drained = 0;

    std::thread drainer([&] {
        while (!finished.load()) {
            if (handovers.load() == 0) {
                std::this_thread::yield();
                continue;
            }
            handovers.fetch_sub(1);
            for (;;) {
                if (!list.visible()) { // gives up at once, to race the pushes as often as it can
                    PendingList::Node* retired = nullptr;
                    owners.fetch_sub(1);
                    if (list.giveUp(retired)) {
                        delete static_cast<Item*>(retired);
                        break;
                    }
                    if (owners.fetch_add(1) != 0)
                        faults.fetch_add(1);
                    list.waitForNext();
                }
                delete static_cast<Item*>(list.advance());
                auto* item = static_cast<Item*>(list.head());
                if (item->sequence != expected[size_t(item->producer)]++)
                    faults.fetch_add(1);
                ++drained;
            }
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                auto* item = new Item;
                item->producer = p;
                item->sequence = i;
                if (list.push(item)) {
                    if (owners.fetch_add(1) != 0 || list.next() != item)
                        faults.fetch_add(1);
                    handovers.fetch_add(1);
                }
            }
        });
    for (auto& producer : producers)
        producer.join();
    while (handovers.load() != 0 || owners.load() != 0)
        std::this_thread::yield();
    finished = true;
    drainer.join();

    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(drained, kProducers * kEach);
    for (int p = 0; p < kProducers; ++p)
        EXPECT_EQ(expected[size_t(p)], kEach) << "producer " << p;
}

// Items freed on another thread come back to their maker for reuse; items
// still out when their maker ends stay sound (the ended thread's keeping
// passes to a later thread; the sanitizer builds check the memory).
TEST(HandoffMemory, ItemsFreedElsewhereComeBackToTheirMaker) {
    constexpr int kItems = 500;
    const auto freeAll = [](const std::vector<void*>& items) {
        for (void* item : items)
            handoff::deallocate(item);
    };

    std::vector<void*> outAtEnd;
    std::thread maker([&] {
        std::vector<void*> first;
        for (int i = 0; i < kItems; ++i)
            first.push_back(handoff::allocate(handoff::kItemSize));
        const std::set<void*> firstAddresses(first.begin(), first.end());
        std::thread([&] { freeAll(first); }).join();
        std::vector<void*> again;
        for (int i = 0; i < kItems; ++i)
            again.push_back(handoff::allocate(24));
        EXPECT_TRUE(std::all_of(again.begin(), again.end(), [&](void* item) {
            return firstAddresses.count(item);
        })) << "items freed on another thread are reused by their maker";
        freeAll(again); // by the maker itself
        for (int i = 0; i < kItems; ++i)
            outAtEnd.push_back(handoff::allocate(handoff::kItemSize));
    });
    maker.join();
    freeAll(outAtEnd);
    std::thread([&] {
        std::vector<void*> later;
        for (int i = 0; i < 2 * kItems; ++i) {
            later.push_back(handoff::allocate(handoff::kItemSize));
            std::fill_n(static_cast<char*>(later.back()), handoff::kItemSize, 'x');
        }
        freeAll(later);
    }).join();

    void* large = handoff::allocate(handoff::kItemSize * 4); // not kept: a plain allocation
    std::fill_n(static_cast<char*>(large), handoff::kItemSize * 4, 'x');
    handoff::deallocate(large);
}
