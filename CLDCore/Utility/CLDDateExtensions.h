#pragma once
// The fixed wire formats of dates (always GMT, locale "en_US_POSIX") and the
// process-wide correction for a device clock that differs from the service's.

#include "platform/foundation/Date.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {
class DateFormatter;
}

inline constexpr const char* CLDRFC822Date1Format = "EEE, dd MMM yyyy HH:mm:ss z";
inline constexpr const char* CLDISO8601Date1Format = "yyyy-MM-dd'T'HH:mm:ss'Z'";
inline constexpr const char* CLDISO8601Date2Format = "yyyyMMdd'T'HHmmss'Z'";
inline constexpr const char* CLDISO8601Date3Format = "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'";
inline constexpr const char* CLDShortDate1Format = "yyyyMMdd";

// The current time corrected by the clock skew: the time of the service's clock.
platform::Date cld_clockSkewFixedDate();
// Seconds by which the local clock is ahead of the service's (initially 0).
void cld_setRuntimeClockSkew(double seconds);
double cld_getRuntimeClockSkew();

// Tries the RFC 822 form, then the three ISO 8601 forms; nullopt when none
// parses (the short day-only forms are not tried).
std::optional<platform::Date> cld_dateFromString(std::string_view text);
// Parses with one pattern; nullopt when the text does not match it.
std::optional<platform::Date> cld_dateFromString(std::string_view text, std::string_view format);
// Formats with one pattern.
std::string cld_stringValue(platform::Date date, std::string_view format);

// The shared formatters of the fixed patterns, made once on first use.
const platform::DateFormatter& cld_RFC822Date1Formatter();
const platform::DateFormatter& cld_ISO8601Date1Formatter();
const platform::DateFormatter& cld_ISO8601Date2Formatter();
const platform::DateFormatter& cld_ISO8601Date3Formatter();
const platform::DateFormatter& cld_ShortDateFormat1Formatter();
const platform::DateFormatter& cld_ShortDateFormat2Formatter();
