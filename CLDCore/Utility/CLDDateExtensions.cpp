#include "CLDCore/Utility/CLDDateExtensions.h"

#include "platform/foundation/DateFormatter.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <atomic>
#include <memory>
#include <mutex>

namespace {

constexpr const char* kShortDate2Format = "yyyy-MM-dd";

// Read on every signed request and written when a response shows the skew;
// one atomic double keeps both sides free of races without a lock.
std::atomic<double> gClockSkew{0.0};

// One shared formatter per fixed pattern, made thread-safely on first use.
enum FixedFormat { RFC822, ISO1, ISO2, ISO3, Short1, Short2, FixedFormatCount };
constexpr const char* kFixedPatterns[FixedFormatCount] = {
    CLDRFC822Date1Format,  CLDISO8601Date1Format, CLDISO8601Date2Format,
    CLDISO8601Date3Format, CLDShortDate1Format,   kShortDate2Format,
};

// Each is made alone: a formatter costs its locale data, and a signed
// request needs two of the six.
const platform::DateFormatter& sharedFormatter(FixedFormat format) {
    static std::array<std::once_flag, FixedFormatCount> made;
    // Never destroyed: requests are signed on any thread until the process ends.
    static auto& formatters = *new std::array<std::unique_ptr<platform::DateFormatter>, FixedFormatCount>;
    std::call_once(made[format],
                   [format] { formatters[format] = std::make_unique<platform::DateFormatter>(kFixedPatterns[format]); });
    return *formatters[format];
}

// The two patterns of every signed request are written and read here
// without a formatter (whose locale data costs more than the request's
// signing) for the years 1900 to 9999, where the formatter's calendar is the
// plain Gregorian one; anything else goes to the formatter.
bool isSigningPattern(std::string_view pattern) {
    return pattern == CLDISO8601Date2Format || pattern == CLDShortDate1Format;
}

std::optional<std::string> signingDateText(platform::Date date, std::string_view pattern) {
    // The formatter's own reading of the instant: whole milliseconds, then whole seconds.
    const double milliseconds = std::floor(date.timeIntervalSince1970() * 1000.0);
    if (!isSigningPattern(pattern) || !std::isfinite(milliseconds)) return std::nullopt;
    const double seconds = std::floor(milliseconds / 1000.0);
    if (seconds < -2208988800.0 || seconds > 253402300799.0) return std::nullopt; // 1900-01-01 .. 9999-12-31
    const auto instant = static_cast<time_t>(seconds);
    std::tm fields{};
    if (!gmtime_r(&instant, &fields)) return std::nullopt;
    char text[96];
    if (pattern == CLDShortDate1Format) {
        std::snprintf(text, sizeof text, "%04d%02d%02d", fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday);
    } else {
        std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", fields.tm_year + 1900, fields.tm_mon + 1,
                      fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    }
    return std::string(text);
}

// Only text of exactly the pattern's digits with every field in range; the
// formatter decides on anything else.
std::optional<platform::Date> signingDate(std::string_view text, std::string_view pattern) {
    const bool withTime = pattern == CLDISO8601Date2Format;
    if (!isSigningPattern(pattern) || text.size() != (withTime ? 16u : 8u)) return std::nullopt;
    if (withTime && (text[8] != 'T' || text[15] != 'Z')) return std::nullopt;
    const auto number = [&](size_t at, size_t digits) -> int {
        int value = 0;
        for (size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9') return -1;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
    const int hour = withTime ? number(9, 2) : 0, minute = withTime ? number(11, 2) : 0,
              second = withTime ? number(13, 2) : 0;
    if (year < 1900 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return platform::Date::fromUnixTime(static_cast<double>(timegm(&fields)));
}

// Runs `use` with the shared formatter of a fixed pattern, or with one made
// for this call for any other pattern.
template <class Use> auto withFormatter(std::string_view pattern, Use use) {
    for (int i = 0; i < FixedFormatCount; ++i)
        if (pattern == kFixedPatterns[i])
            return use(sharedFormatter(static_cast<FixedFormat>(i)));
    const platform::DateFormatter formatter(pattern);
    return use(formatter);
}

} // namespace

platform::Date cld_clockSkewFixedDate() {
    return platform::Date::now().addingTimeInterval(-cld_getRuntimeClockSkew());
}

void cld_setRuntimeClockSkew(double seconds) {
    gClockSkew.store(seconds);
}

double cld_getRuntimeClockSkew() {
    return gClockSkew.load();
}

std::optional<platform::Date> cld_dateFromString(std::string_view text) {
    for (FixedFormat format : {RFC822, ISO1, ISO2, ISO3})
        if (auto date = sharedFormatter(format).parse(text))
            return date;
    return std::nullopt;
}

std::optional<platform::Date> cld_dateFromString(std::string_view text, std::string_view format) {
    if (auto date = signingDate(text, format)) return date;
    return withFormatter(format,
                         [&](const platform::DateFormatter& formatter) { return formatter.parse(text); });
}

std::string cld_stringValue(platform::Date date, std::string_view format) {
    if (auto text = signingDateText(date, format)) return *text;
    return withFormatter(format,
                         [&](const platform::DateFormatter& formatter) { return formatter.format(date); });
}

const platform::DateFormatter& cld_RFC822Date1Formatter() {
    return sharedFormatter(RFC822);
}
const platform::DateFormatter& cld_ISO8601Date1Formatter() {
    return sharedFormatter(ISO1);
}
const platform::DateFormatter& cld_ISO8601Date2Formatter() {
    return sharedFormatter(ISO2);
}
const platform::DateFormatter& cld_ISO8601Date3Formatter() {
    return sharedFormatter(ISO3);
}
const platform::DateFormatter& cld_ShortDateFormat1Formatter() {
    return sharedFormatter(Short1);
}
const platform::DateFormatter& cld_ShortDateFormat2Formatter() {
    return sharedFormatter(Short2);
}
