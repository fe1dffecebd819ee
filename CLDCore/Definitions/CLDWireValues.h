#pragma once
// Conversions between parameter values and their wire texts that the
// REST-XML builder and the XML parser share.

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>

// A date from a text in one of the accepted date forms (else the text's
// number of seconds since 1970), a number of seconds since 1970, or a date;
// nullopt for anything else.
std::optional<platform::Date> cld_dateFromWireValue(const platform::Value& value);
// A date in a timestamp format: "iso8601" gives "yyyy-MM-dd'T'HH:mm:ss'Z'",
// "unixTimestamp" whole seconds since 1970, anything else the RFC 822 form
// of HTTP dates ("EEE, dd MMM yyyy HH:mm:ss z").
std::string cld_timestampText(platform::Date date, const std::string& timestampFormat);
// A whole number written as text (white space around it allowed); nullopt
// for anything else, an out-of-range number included.
std::optional<int64_t> cld_integerFromText(const std::string& text);
// A real number written as text (white space around it allowed); nullopt otherwise.
std::optional<double> cld_realFromText(const std::string& text);
// A number's decimal text (integers without a fraction, booleans as 1 or 0);
// empty for anything that is not a number.
std::string cld_decimalText(const platform::Value& number);
