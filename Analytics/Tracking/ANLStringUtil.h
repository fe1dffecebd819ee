#pragma once
// Text helpers of the analytics SDK: query strings, trimming, number formats
// and the percent-encoding of hit payloads.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class ANLStringUtil {
public:
    ANLStringUtil() = delete;

    // The text after the first "?"; empty when there is none.
    static std::string urlParams(std::string_view url);
    // Without Unicode white space and line ends at both ends.
    static std::string trim(std::string_view text);
    static std::string intString(int64_t value);
    static std::string uintString(uint64_t value);
    // "%.*f", then trailing zeros after the point removed (and the point when nothing follows).
    static std::string decimalString(double value, int decimals);
    // An amount in millionths of a currency unit: "-3", ".25", "1.5".
    static std::string currencyMicrosString(int64_t micros);
    // UTF-8 percent-encoding that keeps only A-Z a-z 0-9 - . _ ~ and turns a blank into "+".
    static std::string percentEncode(std::string_view text);
    // "+" becomes a blank, then %XX escapes are decoded. A text whose escapes do
    // not decode to valid UTF-8 is returned with only the "+" replaced; a "%"
    // not followed by two hex digits stays as it is.
    static std::string percentDecode(std::string_view text);
    // "a=1&b&c=%20x" -> {a: "1", b: "", c: " x"}; a later name wins.
    static std::map<std::string, std::string> decodeParametersFromQuery(std::string_view query);
    // Nothing when the text is no URL; the decoded query, or no parameters without one.
    static std::optional<std::map<std::string, std::string>> decodeParametersFromUrl(std::string_view url);
    static std::string stripLeadingAmpersand(std::string_view text);
};
