/*
 * Checks the static helpers of ANLHitUtil against fixed answers: text hash, ids, language and
 * country tags, user agent, screen size and elapsed milliseconds. Most inputs are passed as
 * arguments, but systemLanguage, systemCountry and userAgentString are also run against the
 * process environment, so that test saves, clears, sets and restores the locale variables. The
 * tests share no objects and can run in any order.
 */
#include "Analytics/Tracking/ANLHitUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <regex>

TEST(ANLHitUtil, AnlHashFollowsItsDefinition) {
    struct Case {
        const char* text;
        uint32_t expected;
    } cases[] = {
        {"", 1},
        {"a", 1589345}, // 97 * 16385
        {"ab", 104356048},
        {"hello", 113367198},
        {"UA-12345-1", 146810131},
        {"35009a79-1a05-49d7-b876-2b884d0f825b", 217089748},
        // A composed sequence counts once, by its first code unit.
        {"e\xCC\x81", 1654885},         // e + combining acute accent = hash of "e"
        {"xe\xCC\x81", 107878795},      // = hash of "xe"
        {"\xF0\x9F\x98\x80", 907024397}, // U+1F600: only its high surrogate
        {"a\xF0\x9F\x98\x80", 69092225},
    };
    for (const Case& c : cases) EXPECT_EQ(ANLHitUtil::anlHash(c.text), c.expected) << c.text;
    // 1u << 28 is 268435456. The bound fits this ASCII text and is not general: the U+1F600 row
    // above expects 907024397.
    EXPECT_LT(ANLHitUtil::anlHash(std::string(1000, 'z')), 1u << 28);
}

TEST(ANLHitUtil, ClientIdAndHashedIdfa) {
    // The fixed 4 and the [89ab] class are the version and variant digits of a random UUID.
    std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::string first = ANLHitUtil::generateClientId();
    EXPECT_TRUE(std::regex_match(first, uuid)) << first;
    EXPECT_NE(first, ANLHitUtil::generateClientId());
    EXPECT_EQ(ANLHitUtil::hashIdfa("ABCD-1234", "client-1"), "8c78963d14079c3a64f6ed25c6f6a131");
    // Empty input still gives a full 32-digit digest, not an empty string.
    EXPECT_TRUE(std::regex_match(ANLHitUtil::hashIdfa("", ""), std::regex("[0-9a-f]{32}")));
}

TEST(ANLHitUtil, LanguageCountryAndUserAgent) {
    EXPECT_EQ(ANLHitUtil::systemLanguageFromLanguages({}), "en");
    EXPECT_EQ(ANLHitUtil::systemLanguageFromLanguages({"de-AT", "en"}), "de-at");
    EXPECT_EQ(ANLHitUtil::systemCountryFromLocale("en_US.UTF-8"), "us");
    EXPECT_EQ(ANLHitUtil::systemCountryFromLocale("fr"), "");
    EXPECT_EQ(ANLHitUtil::systemCountryFromLocale("C"), "");
    EXPECT_EQ(ANLHitUtil::userAgentStringWithProduct("AppAnalytics", "3.12", "PC", "Linux", "6.1", "en", "gb"),
              "AppAnalytics/3.12 (PC; U; CPU Linux 6.1 like Mac OS X; en-gb)");
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(ANLHitUtil::userAgentString().rfind("AppAnalytics/3.12 (", 0), 0u);

    // The user's settings: the first preferred language and the locale's country, in lower case.
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    // nullopt records a variable that was unset, which differs from one set to an empty string.
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        // An inherited LC_ALL or LC_MESSAGES could otherwise decide the results below. The value
        // was copied first because getenv's pointer may not outlive this call.
        unsetenv(name);
    }
    setenv("LANGUAGE", "fr_CA.UTF-8:en", 1);
    setenv("LANG", "de_AT.UTF-8", 1);
    EXPECT_EQ(ANLHitUtil::systemLanguage(), "fr-ca");
    EXPECT_EQ(ANLHitUtil::systemCountry(), "at");
    EXPECT_NE(ANLHitUtil::userAgentString().find("; fr-ca-at)"), std::string::npos) << ANLHitUtil::userAgentString();
    for (const auto& [name, value] : saved) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
    EXPECT_FALSE(ANLHitUtil::deviceModelVersion().empty());
}

// Without a native size the bounds are used with their fractions cut, so 375.7 becomes 375, not
// 376.
TEST(ANLHitUtil, ScreenResolutionFollowsOrientation) {
    struct Case {
        ANLScreenMetrics screen;
        const char* expected;
    } cases[] = {
        {{320, 568, 640, 1136}, "640x1136"},
        {{568, 320, 640, 1136}, "1136x640"}, // landscape bounds turn the native size
        {{375.7, 667.2, std::nullopt, std::nullopt}, "375x667"},
    };
    for (const Case& c : cases) EXPECT_EQ(ANLHitUtil::screenResolution(c.screen), c.expected);
}

TEST(ANLHitUtil, MillisecondsElapsed) {
    EXPECT_EQ(ANLHitUtil::millisecondsElapsed(10.0, 12.5), 2500);
    EXPECT_EQ(ANLHitUtil::millisecondsElapsed(12.5, 10.0), -2500);
    EXPECT_EQ(ANLHitUtil::millisecondsElapsed(0, 0.0019), 1); // truncated toward zero
    // 1e300 does not fit in int64_t, and a plain cast of it would be undefined, so the result has
    // to stop at the maximum.
    EXPECT_EQ(ANLHitUtil::millisecondsElapsed(0, 1e300), std::numeric_limits<int64_t>::max());
}
