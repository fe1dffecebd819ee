#include "Analytics/Tracking/ANLUtil.h"

#include <gtest/gtest.h>

using platform::Value;

TEST(ANLUtil, ValueConversions) {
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
    EXPECT_EQ(ANLUtil::descriptionFromError(nullptr), std::nullopt);
    EXPECT_EQ(ANLUtil::descriptionFromError(platform::Error::withDescription("net.analytics.error", 3, "went wrong")),
              "net.analytics.error 3: went wrong");
}
