#include "platform/store/ObjectRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Registry = platform::ObjectRegistry<int>;

// Fills keys [from, from + count): `alive` of them with objects held in
// `holders`, the rest with objects already gone.
void fill(Registry& registry, int64_t from, size_t count, size_t alive, std::vector<std::shared_ptr<int>>& holders) {
    for (size_t i = 0; i < count; ++i) {
        auto object = std::make_shared<int>(int(i));
        registry.entry(from + int64_t(i)) = object;
        if (i < alive) holders.push_back(std::move(object));
    }
}

// The entries of objects gone are swept once the table has grown to twice
// what the last sweep kept and the slack more: one entry under that, at it
// and one over.
TEST(ObjectRegistryTest, EntriesOfGoneObjectsAreSweptOnceTheTableHasDoubled) {
    constexpr size_t kept = 10;
    const size_t threshold = 2 * kept + Registry::kSweepSlack;
    for (const size_t entries : {threshold - 1, threshold, threshold + 1}) {
        SCOPED_TRACE(entries);
        Registry registry;
        std::vector<std::shared_ptr<int>> holders;
        // A first sweep that keeps `kept` live entries.
        fill(registry, 0, Registry::kSweepSlack, kept, holders);
        registry.settle();
        ASSERT_EQ(registry.size(), kept);
        // Gone objects up to `entries` in all.
        fill(registry, 1000, entries - kept, 0, holders);
        registry.settle();
        EXPECT_EQ(registry.size(), entries < threshold ? entries : kept);
        for (size_t i = 0; i < kept; ++i) EXPECT_EQ(registry.find(int64_t(i)), holders[i]) << "live entries stay";
    }
}

// A table left less than an eighth full gives its room back, once it has
// more than the kept room: a table just full enough keeps it, one entry
// fewer does not.
TEST(ObjectRegistryTest, ATableLeftMostlyEmptyGivesItsRoomBack) {
    Registry probe;
    std::vector<std::shared_ptr<int>> none;
    fill(probe, 0, 100, 100, none);
    const size_t room = probe.capacity();
    ASSERT_GT(room, Registry::kKeptRoom);
    const size_t fullEnough = (room + 7) / 8; // the fewest entries with entries * 8 >= room
    for (const size_t alive : {fullEnough - 1, fullEnough, fullEnough + 1}) {
        SCOPED_TRACE(alive);
        Registry registry;
        std::vector<std::shared_ptr<int>> holders;
        fill(registry, 0, 100, alive, holders);
        ASSERT_EQ(registry.capacity(), room);
        registry.settle();
        ASSERT_EQ(registry.size(), alive);
        if (alive < fullEnough) EXPECT_LT(registry.capacity(), room);
        else EXPECT_EQ(registry.capacity(), room);
    }
    // A table of the kept room or less keeps it, however empty.
    Registry small;
    std::vector<std::shared_ptr<int>> holders;
    fill(small, 0, Registry::kSweepSlack, 1, holders);
    const size_t smallRoom = small.capacity();
    ASSERT_LE(smallRoom, Registry::kKeptRoom);
    small.settle();
    EXPECT_EQ(small.size(), 1u);
    EXPECT_EQ(small.capacity(), smallRoom);
}

} // namespace
