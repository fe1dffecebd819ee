#include "platform/security/SecureRandom.h"

#include <gtest/gtest.h>

#include <set>

using platform::SecureRandom;

TEST(SecureRandom, GivesRequestedLengthsAndDistinctDraws) {
    EXPECT_TRUE(SecureRandom::bytes(0).empty());
    auto a = SecureRandom::bytes(32);
    auto b = SecureRandom::bytes(32);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b); // a collision of 256 random bits does not happen
}

TEST(SecureRandom, UniformStaysInRangeAndCoversIt) {
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        uint32_t v = SecureRandom::uniform(6);
        ASSERT_LT(v, 6u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_EQ(SecureRandom::uniform(1), 0u);
    EXPECT_EQ(SecureRandom::uniform(0), 0u);
}
