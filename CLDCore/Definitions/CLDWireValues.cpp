/*
 * Converts dates and numbers between parameter values and their wire texts. Number texts are read
 * strictly: only white space may be left over after the number. Dates are read more loosely,
 * trying several forms in turn.
 */
#include "CLDCore/Definitions/CLDWireValues.h"

#include "CLDCore/Utility/CLDDateExtensions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using platform::Value;

namespace {

bool isBlankTail(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

} // namespace

std::optional<int64_t> cld_integerFromText(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll reports overflow through errno and leaves it untouched on success, so an old ERANGE
    // would reject a good number.
    errno = 0;
    const long long number = std::strtoll(begin, &end, 10);
    // "42 " gives 42; "", "4.5" and "9223372036854775808" (one above the int64_t maximum) give
    // nullopt.
    if (end == begin || errno == ERANGE || !isBlankTail(end))
        return std::nullopt;
    return number;
}

std::optional<double> cld_realFromText(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double number = std::strtod(begin, &end);
    if (end == begin || !isBlankTail(end))
        return std::nullopt;
    return number;
}

std::optional<platform::Date> cld_dateFromWireValue(const Value& value) {
    if (const platform::Date* date = value.asDate())
        return *date;
    if (value.isNumber())
        return platform::Date::fromUnixTime(value.doubleValue());
    // The date forms are tried first; a text that matches none of them is read as seconds.
    if (const std::string* text = value.asString()) {
        if (auto date = cld_dateFromString(*text))
            return date;
        return platform::Date::fromUnixTime(value.doubleValue());
    }
    return std::nullopt;
}

std::string cld_timestampText(platform::Date date, const std::string& timestampFormat) {
    if (timestampFormat == "iso8601")
        return cld_stringValue(date, CLDISO8601Date1Format);
    if (timestampFormat == "unixTimestamp") {
        char text[64];
        // The bare "." means precision zero, which rounds to a whole number: 12.7 is written as
        // "13".
        std::snprintf(text, sizeof text, "%.lf", date.timeIntervalSince1970());
        return text;
    }
    return cld_stringValue(date, CLDRFC822Date1Format);
}

std::string cld_decimalText(const Value& number) {
    if (number.isBool() || number.isInteger())
        return std::to_string(number.integerValue());
    if (number.isReal())
        return platform::realDescription(number.doubleValue());
    return {};
}
