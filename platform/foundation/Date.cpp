/*
 * Reads the current date through Clock, so intervals to now follow virtual time, and prints dates
 * in UTC.
 */
#include "platform/foundation/Date.h"

#include "platform/foundation/Clock.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace platform {

Date Date::now() {
    return fromUnixTime(Clock::unixNow());
}

double Date::timeIntervalSinceNow() const {
    return timeIntervalSince(now());
}

std::string Date::description() const {
    // Rounds down, not towards zero: half a second before 1970 becomes -1 and prints 23:59:59 of
    // the previous day.
    const time_t seconds = time_t(std::floor(timeIntervalSince1970()));
    tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d +0000", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

} // namespace platform
