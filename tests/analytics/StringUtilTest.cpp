/*
 * Checks the text helpers that turn numbers into strings and take URLs and queries apart, mostly
 * through tables of input and expected output. The helpers build on each other: a URL is cut at
 * its question mark, the query is split into pairs, and names and values are then percent-decoded.
 * The rows concentrate on the edges, such as empty text, malformed escapes, repeated names and the
 * limits of the integer types.
 */
#include "Analytics/Tracking/ANLStringUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

TEST(ANLStringUtil, DecimalStringDropsTrailingZeros) {
    // Zeros go only after a decimal point: "10.00" becomes "10", while "100" with no decimals
    // stays whole. 0.125 is an exact tie in binary and goes to the even digit, 0.12. 1e21 does not
    // fit a 64-bit integer, so the value cannot pass through one.
    struct Case {
        double value;
        int decimals;
        const char* expected;
    } cases[] = {
        {10.0, 2, "10"}, {1.5, 2, "1.5"}, {2.5, 3, "2.5"}, {3.0, 3, "3"}, {100.0, 0, "100"},
        {0.125, 2, "0.12"}, {-4.10, 2, "-4.1"}, {1e21, 1, "1000000000000000000000"}, {0.0, 4, "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(ANLStringUtil::decimalString(c.value, c.decimals), c.expected) << c.value;
}

TEST(ANLStringUtil, CurrencyMicros) {
    // A zero whole part is left out, so 250'000 gives ".25", but plain zero still gives "0". The
    // smallest int64_t has no positive counterpart, so its magnitude cannot be had by negating it
    // as a signed number.
    struct Case {
        int64_t micros;
        const char* expected;
    } cases[] = {
        {-3'000'000, "-3"},
        {250'000, ".25"},
        {1'500'000, "1.5"},
        {0, "0"},
        {-250'000, "-.25"},
        {1, ".000001"},
        {12'345'678, "12.345678"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854.775808"},
        {std::numeric_limits<int64_t>::max(), "9223372036854.775807"},
    };
    for (const Case& c : cases) EXPECT_EQ(ANLStringUtil::currencyMicrosString(c.micros), c.expected) << c.micros;
}

TEST(ANLStringUtil, IntegerStrings) {
    EXPECT_EQ(ANLStringUtil::intString(-42), "-42");
    EXPECT_EQ(ANLStringUtil::uintString(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
}

TEST(ANLStringUtil, PercentEncodeKeepsOnlyUnreservedCharacters) {
    // A space becomes "+", so a real plus sign must become "%2B" to stay distinct. Text outside
    // ASCII is escaped byte by byte.
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"a b", "a+b"},
        {"&", "%26"},
        {"'", "%27"},
        {":/?#[]@!$&'()*+,;=", "%3A%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"50%", "50%25"},
        {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"\xC3\xA9", "%C3%A9"},
        {"line\nend", "line%0Aend"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ANLStringUtil::percentEncode(c.input), c.expected) << c.input;
}

TEST(ANLStringUtil, PercentDecode) {
    // "+" turns into a space before the escapes are decoded; in the other order "%2b" would end up
    // as a space. That step holds even when the escapes are left alone, as in "%FF+x".
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"%20x+y", " x y"},
        {"a%26b", "a&b"},
        {"%C3%A9", "\xC3\xA9"},
        {"%2b", "+"},
        {"100%", "100%"},      // a lone "%" stays
        {"%zz1", "%zz1"},      // so does one without hex digits
        {"%FF+x", "%FF x"},    // escapes that are no UTF-8 are left undecoded
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ANLStringUtil::percentDecode(c.input), c.expected) << c.input;
    // Encoding then decoding gives the text back.
    std::string text = "utm source=a&b/c?d=\xE2\x82\xAC 50%";
    EXPECT_EQ(ANLStringUtil::percentDecode(ANLStringUtil::percentEncode(text)), text);
}

TEST(ANLStringUtil, QueryDecoding) {
    using Map = std::map<std::string, std::string>;
    // Pairs are split at the first "=" and decoded afterwards, so "%3D" can be a value. The last
    // of several equal names wins, and an empty query gives one empty pair.
    struct Case {
        const char* query;
        Map expected;
    } cases[] = {
        {"a=1&b&c=%20x+y", {{"a", "1"}, {"b", ""}, {"c", " x y"}}},
        {"a=1&a=2", {{"a", "2"}}},
        {"k=v=w", {{"k", "v=w"}}},
        {"%61%62=%3D", {{"ab", "="}}},
        {"", {{"", ""}}},
    };
    for (const Case& c : cases) EXPECT_EQ(ANLStringUtil::decodeParametersFromQuery(c.query), c.expected) << c.query;
}

TEST(ANLStringUtil, UrlParamsTrimAndAmpersand) {
    // The cut is at the first question mark; later ones belong to the query.
    EXPECT_EQ(ANLStringUtil::urlParams("http://h/p?a=1?b"), "a=1?b");
    EXPECT_EQ(ANLStringUtil::urlParams("http://h/p?"), "");
    EXPECT_EQ(ANLStringUtil::urlParams("no query"), "");
    EXPECT_EQ(ANLStringUtil::trim(" \t\n name \r\n"), "name");
    EXPECT_EQ(ANLStringUtil::trim("\xC2\xA0 wide\xE2\x80\xA8"), "wide"); // no-break space, line separator
    EXPECT_EQ(ANLStringUtil::trim(" \n "), "");
    EXPECT_EQ(ANLStringUtil::trim("in side"), "in side");
    EXPECT_EQ(ANLStringUtil::stripLeadingAmpersand("&t"), "t");
    EXPECT_EQ(ANLStringUtil::stripLeadingAmpersand("t&"), "t&");
}

TEST(ANLStringUtil, ParametersFromUrl) {
    using Map = std::map<std::string, std::string>;
    EXPECT_EQ(ANLStringUtil::decodeParametersFromUrl("http://h.test/p?utm_source=a+b&x"), (Map{{"utm_source", "a b"}, {"x", ""}}));
    // A URL without parameters gives an empty map, unlike the empty query above, while text that
    // is no URL gives nullopt, so callers can tell the two apart.
    EXPECT_EQ(ANLStringUtil::decodeParametersFromUrl("http://h.test/p"), Map{});
    EXPECT_EQ(ANLStringUtil::decodeParametersFromUrl("http://h.test/p?"), Map{});
    EXPECT_EQ(ANLStringUtil::decodeParametersFromUrl("not a url"), std::nullopt);
    EXPECT_EQ(ANLStringUtil::decodeParametersFromUrl(""), std::nullopt);
}
