#pragma once
// Escapings applied to the text a macro reference produces, and the
// percent-encoding used for URLs. Only EscapeUri (12) is implemented; the
// others are logged and leave the value as it is.

#include "TagManager/Format/TAGObjectAndStatic.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TAGValueEscapeUtil {
public:
    TAGValueEscapeUtil() = delete;

    static constexpr int kEscapeUri = 12;

    // Applies each escaping to the previous result, in order; the static flag passes through.
    static TAGPValueAndStatic applyEscapings(const std::vector<int>& escapings, const TAGPValueAndStatic& value);
    static TAGPValueAndStatic applyEscaping(int escaping, const TAGPValueAndStatic& value);
    static TAGPValueAndStatic escapeUri(const TAGPValueAndStatic& value);
    // A String value that has its text.
    static bool isValidStringType(const TAGPValuePtr& value);
    // Percent-encodes every UTF-8 byte except A-Z a-z 0-9 - . _ ~ (upper-case hex; a space is %20).
    static std::string urlEncode(std::string_view text);
    // Nullopt for a malformed escape or bytes that are not UTF-8.
    static std::optional<std::string> urlDecode(std::string_view text);
};
