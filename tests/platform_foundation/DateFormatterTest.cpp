/*
 * Holds DateFormatter against the system's date utility, formatting and parsing a set of instants
 * in each built-in pattern. Fixed texts then cover exact results, input that must be refused,
 * other time zones and unusable settings.
 */
#include "platform/foundation/DateFormatter.h"

#include "Shell.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace platform;

namespace {

struct PatternCase {
    const char* pattern;
    const char* dateFormat; // the same layout for date(1), "%3N" = milliseconds
};

const PatternCase kPatterns[] = {
    {DateFormatter::kRFC822Pattern, "%a, %d %b %Y %H:%M:%S GMT"},
    {DateFormatter::kISO8601Pattern, "%Y-%m-%dT%H:%M:%SZ"},
    {DateFormatter::kISO8601MillisecondsPattern, "%Y-%m-%dT%H:%M:%S.%3NZ"},
    {DateFormatter::kCompactISO8601Pattern, "%Y%m%dT%H%M%SZ"},
    {DateFormatter::kShortDatePattern, "%Y%m%d"},
};

// Whole seconds and milliseconds spread over leap days, the epoch and 2038+.
const char* kInstants[] = {"784111777", "0", "951782400.5", "1700000000.123", "2147483648.999", "4102444799"};

} // namespace

TEST(DateFormatter, FormatsAndParsesLikeDateUtility) {
    for (const auto& p : kPatterns) {
        DateFormatter formatter(p.pattern);
        ASSERT_TRUE(formatter.isValid()) << p.pattern;
        // One shell per pattern, one line per instant.
        std::string command = "for t in";
        // The instants go to the shell as text, so date(1) works from the exact decimals and not
        // from a rounded double.
        for (const char* instant : kInstants)
            command += std::string(" ") + instant;
        // LC_ALL=C keeps day and month names English and -u keeps the time in GMT. The quotes hold
        // a format containing spaces together as one argument.
        command += std::string("; do LC_ALL=C date -u -d @$t '+") + p.dateFormat + "'; done";
        auto output = testsupport::runCommand(command);
        ASSERT_TRUE(output) << command;
        std::istringstream lines(*output);
        for (const char* instant : kInstants) {
            std::string expected;
            ASSERT_TRUE(std::getline(lines, expected));
            const Date date = Date::fromUnixTime(std::stod(instant));
            // Patterns without milliseconds must drop the fraction, not round it: 2147483648.999
            // is 03:14:08 and not 03:14:09.
            EXPECT_EQ(formatter.format(date), expected) << p.pattern << " at " << instant;
            // Parsing gives back the instant at the pattern's precision.
            auto parsed = formatter.parse(expected);
            ASSERT_TRUE(parsed) << expected;
            // Compares texts, not dates, since a coarse pattern loses part of the instant:
            // 784111777 as a short date is 19941106, which does not hold the time of day.
            EXPECT_EQ(formatter.format(*parsed), expected);
        }
    }
}

TEST(DateFormatter, ParsesKnownTexts) {
    EXPECT_EQ(DateFormatter(DateFormatter::kRFC822Pattern).parse("Sun, 06 Nov 1994 08:49:37 GMT"),
              Date::fromUnixTime(784111777));
    EXPECT_EQ(DateFormatter(DateFormatter::kISO8601MillisecondsPattern).parse("1994-11-06T08:49:37.250Z"),
              Date::fromUnixTime(784111777.25));
    EXPECT_EQ(DateFormatter(DateFormatter::kCompactISO8601Pattern).parse("19941106T084937Z"),
              Date::fromUnixTime(784111777));
}

TEST(DateFormatter, RejectsTextsThatDoNotMatch) {
    DateFormatter iso(DateFormatter::kISO8601Pattern);
    // The calendar has to be strict: a lenient one would turn 30 February 1994 into 2 March. Text
    // left over after a match and a one-digit day are refused as well.
    const char* cases[] = {"",
                           "1994-11-06T08:49:37",
                           "1994-11-06T08:49:37Z trailing",
                           "1994-13-06T08:49:37Z",
                           "1994-02-30T08:49:37Z",
                           "19941106T084937Z",
                           "1994-11-6T08:49:37Z",
                           "Sun, 06 Nov 1994 08:49:37 GMT"};
    for (const char* text : cases)
        EXPECT_FALSE(iso.parse(text)) << text;
    // Very long input must simply be refused.
    EXPECT_FALSE(iso.parse(std::string(100000, '1')));
    // A weekday that does not fit the date.
    EXPECT_FALSE(DateFormatter(DateFormatter::kRFC822Pattern).parse("Mon, 06 Nov 1994 08:49:37 GMT"));
}

TEST(DateFormatter, OtherZonesAndBadSettings) {
    DateFormatter paris("yyyy-MM-dd HH:mm", "Europe/Paris");
    // Paris was one hour ahead of GMT at the epoch.
    EXPECT_EQ(paris.format(Date::fromUnixTime(0)), "1970-01-01 01:00");
    EXPECT_FALSE(DateFormatter("yyyy", "Not/AZone").isValid());
    DateFormatter broken("yyyy", "GMT", "");
    EXPECT_TRUE(broken.isValid()); // the empty locale is the root locale
    // Unlike an empty locale, an empty zone makes the formatter invalid. It can still be called:
    // formatting gives an empty string and parsing gives no date.
    DateFormatter unusable("yyyy", "");
    EXPECT_FALSE(unusable.isValid());
    EXPECT_EQ(unusable.format(Date()), "");
    EXPECT_FALSE(unusable.parse("2001"));
}
