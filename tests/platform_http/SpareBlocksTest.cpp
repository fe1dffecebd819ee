// Blocks kept for the next object of their size, at and around the number
// kept: the blocks given back are handed out again, the ones past the bound
// go back to the allocator (a leak shows in the sanitizer's report), and
// the kept ones go with the keeper.

#include "platform/http/SpareBlocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

using namespace platform::http_detail;

TEST(SpareBlocks, KeepsAtMostItsBoundAndHandsTheKeptOnesOutAgain) {
    constexpr size_t kBound = 4;
    constexpr size_t kSize = 96;
    const struct {
        size_t given;
        size_t kept;
    } rows[] = {{kBound - 1, kBound - 1}, {kBound, kBound}, {kBound + 1, kBound}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        SpareBlocks spares(kSize, kBound);
        std::vector<void*> blocks;
        for (size_t i = 0; i < row.given; ++i) {
            blocks.push_back(spares.take());
            std::memset(blocks.back(), 0x5a, kSize); // the whole size is the caller's
        }
        EXPECT_EQ(spares.kept(), 0u);
        for (void* block : blocks) spares.give(block);
        EXPECT_EQ(spares.kept(), row.kept);
        // The kept ones come back, and only blocks given: none is handed out twice.
        const std::set<void*> given(blocks.begin(), blocks.end());
        std::set<void*> takenAgain;
        for (size_t i = 0; i < row.kept; ++i) {
            void* block = spares.take();
            EXPECT_TRUE(given.contains(block));
            EXPECT_TRUE(takenAgain.insert(block).second);
        }
        EXPECT_EQ(spares.kept(), 0u);
        void* fresh = spares.take(); // none kept: a new one
        EXPECT_FALSE(takenAgain.contains(fresh));
        spares.give(fresh);
        for (void* block : takenAgain) spares.give(block);
        EXPECT_EQ(spares.kept(), std::min(row.kept + 1, kBound));
    } // the kept blocks go with the keeper
}

// Taken on one thread and given back on another, as an exchange's memory is.
TEST(SpareBlocks, BlocksCrossThreads) {
    SpareBlocks spares(64, 8);
    for (int round = 0; round < 100; ++round) {
        std::vector<void*> blocks;
        for (int i = 0; i < 10; ++i) blocks.push_back(spares.take());
        std::thread([&] {
            for (void* block : blocks) spares.give(block);
        }).join();
        EXPECT_EQ(spares.kept(), 8u);
    }
}
