#include "CLDCore/Utility/CLDDateExtensions.h"

#include "platform/foundation/DateFormatter.h"

#include <array>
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
    static std::array<std::unique_ptr<platform::DateFormatter>, FixedFormatCount> formatters;
    std::call_once(made[format],
                   [format] { formatters[format] = std::make_unique<platform::DateFormatter>(kFixedPatterns[format]); });
    return *formatters[format];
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
    return withFormatter(format,
                         [&](const platform::DateFormatter& formatter) { return formatter.parse(text); });
}

std::string cld_stringValue(platform::Date date, std::string_view format) {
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
