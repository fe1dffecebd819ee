#pragma once
// Formats and parses dates with fixed UTS #35 patterns ("yyyy-MM-dd'T'HH:mm:ss'Z'",
// "EEE, dd MMM yyyy HH:mm:ss z", ...). The defaults, time zone "GMT" and locale
// "en_US_POSIX", make the output independent of the machine's settings.
// Parsing is strict: the text must be exactly what format() gives for the
// parsed date (padding, literals, weekday and all). Safe to share
// between threads.

#include "platform/foundation/Date.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class DateFormatter {
public:
    // Fixed patterns that recur across the system.
    static constexpr const char* kRFC822Pattern = "EEE, dd MMM yyyy HH:mm:ss z";
    static constexpr const char* kISO8601Pattern = "yyyy-MM-dd'T'HH:mm:ss'Z'";
    static constexpr const char* kISO8601MillisecondsPattern = "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'";
    static constexpr const char* kCompactISO8601Pattern = "yyyyMMdd'T'HHmmss'Z'";
    static constexpr const char* kShortDatePattern = "yyyyMMdd";

    // An invalid pattern, time zone or locale leaves the formatter unusable:
    // isValid() is false, format gives "" and parse gives nullopt.
    explicit DateFormatter(std::string_view pattern, std::string_view timeZone = "GMT",
                           std::string_view locale = "en_US_POSIX");
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    bool isValid() const;
    const std::string& pattern() const { return pattern_; }

    std::string format(Date date) const;
    std::optional<Date> parse(std::string_view text) const;

private:
    struct Impl;
    std::string pattern_;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
