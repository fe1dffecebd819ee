#include "CLDCore/Definitions/CLDWireValues.h"

#include "CLDCore/Utility/CLDDateExtensions.h"

#include <cmath>
#include <cstdio>

using platform::Value;

std::optional<platform::Date> cld_dateFromWireValue(const Value& value) {
    if (const platform::Date* date = value.asDate())
        return *date;
    if (value.isNumber())
        return platform::Date::fromUnixTime(value.doubleValue());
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
