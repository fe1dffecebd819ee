#pragma once
// Value conversions for hit parameters, and error descriptions for log lines.

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string>

class ANLUtil {
public:
    ANLUtil() = delete;

    // A number's text ("1500", "2.5", a boolean as "1" or "0"), else the null placeholder.
    static platform::Value valueForNumber(const platform::Value& number);
    // The string, or the null placeholder when there is none.
    static platform::Value valueForString(const std::optional<std::string>& text);
    // "<domain> <code>: <localized description>", or nothing for no error.
    static std::optional<std::string> descriptionFromError(const platform::ErrorPtr& error);
};
