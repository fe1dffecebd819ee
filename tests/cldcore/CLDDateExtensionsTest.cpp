#include "CLDCore/Utility/CLDDateExtensions.h"

#include "ExternalTool.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using platform::Date;

namespace {

struct FormatCase {
    const char* pattern;
    const char* dateFormat; // the same layout for date(1)
};

const FormatCase kFormats[] = {
    {CLDRFC822Date1Format, "%a, %d %b %Y %H:%M:%S GMT"},
    {CLDISO8601Date1Format, "%Y-%m-%dT%H:%M:%SZ"},
    {CLDISO8601Date2Format, "%Y%m%dT%H%M%SZ"},
    {CLDISO8601Date3Format, "%Y-%m-%dT%H:%M:%S.%3NZ"},
    {CLDShortDate1Format, "%Y%m%d"},
    {"yyyy-MM-dd", "%Y-%m-%d"},
    {"HH:mm yyyy/MM", "%H:%M %Y/%m"}, // not a shared pattern: a formatter per call
};

const char* const kTimestamps[] = {"0", "784111777", "951782400.5", "1700000000.123", "4102444799.999"};

TEST(CLDDateExtensions, FormatsMatchDate) {
    for (const auto& format : kFormats) {
        std::string script;
        for (const char* t : kTimestamps)
            script += std::string("date -u -d @") + t + " +'" + format.dateFormat + "';";
        auto expected = runExternalTool("LC_ALL=C; " + script);
        ASSERT_TRUE(expected);
        std::string ours;
        for (const char* t : kTimestamps)
            ours += cld_stringValue(Date::fromUnixTime(std::stod(t)), format.pattern) + "\n";
        EXPECT_EQ(ours, *expected) << format.pattern;
    }
}

TEST(CLDDateExtensions, ParseCascade) {
    struct Case {
        const char* text;
        double unixTime; // NAN: no date
    };
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"1994-11-06T08:49:37Z", 784111777},
        {"19941106T084937Z", 784111777},
        {"1994-11-06T08:49:37.250Z", 784111777.25},
        {"1994-11-06", NAN}, // the short forms are not tried
        {"19941106", NAN},
        {"", NAN},
        {"Sun, 06 Nov 1994", NAN},
        {"1994-11-06T08:49:37", NAN},
    };
    for (const auto& c : cases) {
        auto date = cld_dateFromString(c.text);
        if (std::isnan(c.unixTime)) {
            EXPECT_FALSE(date) << c.text;
        } else {
            ASSERT_TRUE(date) << c.text;
            EXPECT_DOUBLE_EQ(date->timeIntervalSince1970(), c.unixTime) << c.text;
        }
    }
    EXPECT_DOUBLE_EQ(cld_dateFromString("19941106", CLDShortDate1Format)->timeIntervalSince1970(), 784080000);
    EXPECT_FALSE(cld_dateFromString("1994-11-06", CLDShortDate1Format));
    EXPECT_DOUBLE_EQ(cld_dateFromString("06.11.1994", "dd.MM.yyyy")->timeIntervalSince1970(), 784080000);
}

TEST(CLDDateExtensions, SharedFormattersAreMadeOnce) {
    EXPECT_EQ(&cld_RFC822Date1Formatter(), &cld_RFC822Date1Formatter());
    EXPECT_EQ(cld_ISO8601Date2Formatter().pattern(), CLDISO8601Date2Format);
    EXPECT_EQ(cld_ShortDateFormat2Formatter().pattern(), "yyyy-MM-dd");
    const platform::DateFormatter* formatters[] = {&cld_ISO8601Date1Formatter(), &cld_ISO8601Date3Formatter(),
                                                   &cld_ShortDateFormat1Formatter()};
    for (auto* f : formatters)
        EXPECT_TRUE(f->isValid());
}

TEST(CLDDateExtensions, ClockSkewShiftsSignedTimestamps) {
    platform::Clock::useVirtual(1'700'000'000.0);
    cld_setRuntimeClockSkew(300); // the device is five minutes ahead
    EXPECT_EQ(cld_getRuntimeClockSkew(), 300);
    const Date signing = cld_clockSkewFixedDate();
    EXPECT_DOUBLE_EQ(signing.timeIntervalSince1970(), 1'700'000'000.0 - 300);
    auto expected = runExternalTool("date -u -d @1699999700 +%Y%m%dT%H%M%SZ");
    ASSERT_TRUE(expected);
    EXPECT_EQ(cld_stringValue(signing, CLDISO8601Date2Format) + "\n", *expected);

    // Written by the pipeline's completion thread while others sign requests.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 1000; ++i) {
                if (t == 0)
                    cld_setRuntimeClockSkew(i % 2 ? 300 : -300);
                const double skew = 1'700'000'000.0 - cld_clockSkewFixedDate().timeIntervalSince1970();
                EXPECT_TRUE(skew == 300 || skew == -300);
            }
        });
    for (auto& t : threads)
        t.join();
    cld_setRuntimeClockSkew(0);
    platform::Clock::useReal();
}

} // namespace

// The signing patterns are written and read without the formatter; what comes
// out must be what the formatter makes of the same instant or text, at the
// edges of the years that way covers and on text it must leave to the formatter.
TEST(CLDDateExtensions, SigningPatternsAgreeWithTheFormatter) {
    const double instants[] = {
        0.0,
        -0.5,                 // before 1970, inside a second
        1709164799.999,       // just before a whole second (2024-02-28T23:59:59.999)
        1709251199.0,         // a leap day's last second
        -2208988800.0,        // 1900-01-01T00:00:00, the first year written directly
        -2208988801.0,        // one second before: the formatter's
        253402300799.0,       // 9999-12-31T23:59:59, the last
        253402300800.0,       // one second after: the formatter's
    };
    const char* texts[] = {
        "20240229T120000Z", "20230229T120000Z", "20231231T235959Z", "20231231T240000Z", "20231231T235960Z",
        "19000101T000000Z", "18991231T235959Z", "99991231T235959Z", "2023123 T235959Z", "20231231T235959",
        "20231231X235959Z", "20240229",         "20230229",         "20231301",         "18991231",
        "2023123",          "",
    };
    for (const char* pattern : {CLDISO8601Date2Format, CLDShortDate1Format}) {
        const platform::DateFormatter formatter(pattern);
        for (const double instant : instants) {
            SCOPED_TRACE(std::string(pattern) + " " + std::to_string(instant));
            EXPECT_EQ(cld_stringValue(Date::fromUnixTime(instant), pattern),
                      formatter.format(Date::fromUnixTime(instant)));
        }
        for (const char* text : texts) {
            SCOPED_TRACE(std::string(pattern) + " " + text);
            const auto direct = cld_dateFromString(text, pattern);
            const auto expected = formatter.parse(text);
            ASSERT_EQ(direct.has_value(), expected.has_value());
            if (direct) {
                EXPECT_EQ(direct->timeIntervalSince1970(), expected->timeIntervalSince1970());
            }
        }
    }
}
