/*
 * Checks the small conversions used for hit values and error texts, above all what each returns
 * for missing input, and the contents of the library's own error objects.
 */
#include "Analytics/Tracking/ANLError.h"
#include "Analytics/Tracking/ANLUtil.h"

#include <gtest/gtest.h>

using platform::Value;

TEST(ANLUtil, ValueConversions) {
    // Numbers become plain text and booleans "1" or "0". Text is refused even when it looks like a
    // number: "12" gives null, as missing input does.
    struct Case {
        Value number;
        Value expected;
    } cases[] = {
        {Value(1500), Value("1500")},   {Value(2.5), Value("2.5")},   {Value(true), Value("1")},
        {Value(false), Value("0")},     {Value(-7), Value("-7")},     {Value("12"), Value::null()},
        {Value(), Value::null()},       {Value::null(), Value::null()},
    };
    for (const Case& c : cases) EXPECT_EQ(ANLUtil::valueForNumber(c.number), c.expected) << c.number.description();
    EXPECT_EQ(ANLUtil::valueForString("x"), Value("x"));
    EXPECT_EQ(ANLUtil::valueForString(std::nullopt), Value::null());
}

TEST(ANLUtil, ErrorDescriptions) {
    // No error gives no description, as opposed to an empty string.
    EXPECT_EQ(ANLUtil::descriptionFromError(nullptr), std::nullopt);
    EXPECT_EQ(ANLUtil::descriptionFromError(platform::Error::withDescription("net.analytics.error", 3, "went wrong")),
              "net.analytics.error 3: went wrong");
}

// The library's errors carry its domain and the code; a description is the
// only user information, and a missing one leaves it empty.
TEST(ANLError, CodesAndDescriptions) {
    const auto bare = ANLError::errorWithCode(7);
    // Stops here if no error was made, since the lines below dereference it.
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->domain(), ANLError::kDomain);
    EXPECT_EQ(bare->code(), 7);
    EXPECT_EQ(bare->userInfo().count(), 0u);

    const auto described = ANLError::errorWithCode(-3, std::string("disk full"));
    EXPECT_EQ(described->domain(), ANLError::kDomain);
    EXPECT_EQ(described->code(), -3);
    EXPECT_EQ(described->localizedDescription(), "disk full");
    EXPECT_EQ(described->userInfo().count(), 1u);

    // Passing an explicit nothing as the description acts like leaving the argument out.
    EXPECT_EQ(ANLError::errorWithCode(2, std::nullopt)->userInfo().count(), 0u);
}
