/*
 * Stateless conversions between text, numbers and query strings. Decoding a URL runs from
 * decodeParametersFromUrl() through decodeParametersFromQuery(), which splits the query and passes
 * each name and value to percentDecode(). The number formatters print a fixed number of digits
 * first and then cut trailing zeros, so equal amounts give equal, short texts.
 */
#include "Analytics/Tracking/ANLStringUtil.h"

#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UnicodeText.h"
#include "platform/foundation/Utf16.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

std::string ANLStringUtil::urlParams(std::string_view url) {
    size_t mark = url.find('?');
    if (mark == std::string_view::npos) return {};
    // Everything after the mark is kept, a fragment included: "p?a=1#f" gives "a=1#f".
    return std::string(url.substr(mark + 1));
}

std::string ANLStringUtil::trim(std::string_view text) { return platform::trimmingWhitespaceAndNewlines(text); }

std::string ANLStringUtil::intString(int64_t value) { return std::to_string(value); }

std::string ANLStringUtil::uintString(uint64_t value) { return std::to_string(value); }

std::string ANLStringUtil::decimalString(double value, int decimals) {
    if (decimals < 0) decimals = 0;
    // The first call only measures, because a large value can need hundreds of digits; the buffer
    // gets one more byte for the terminating zero.
    int needed = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, value);
    std::string text(buffer.data(), static_cast<size_t>(needed));
    // Zeros are cut only when there is a point, so 100 with no decimals stays "100". With two
    // decimals, "2.50" becomes "2.5", and "3.00" is cut to "3." and then loses its point.
    size_t point = text.rfind('.');
    if (point != std::string::npos) {
        size_t last = text.find_last_not_of('0');
        if (last != std::string::npos && last >= point) text.erase(last + 1);
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

std::string ANLStringUtil::currencyMicrosString(int64_t micros) {
    const char* sign = micros < 0 ? "-" : "";
    // The magnitude of the most negative amount does not fit a signed value.
    uint64_t magnitude = micros < 0 ? static_cast<uint64_t>(-(micros + 1)) + 1 : static_cast<uint64_t>(micros);
    // For -1500000 the magnitude splits into whole 1 and fraction 500000, which ends as "-1.5".
    uint64_t whole = magnitude / 1'000'000;
    uint64_t fraction = magnitude % 1'000'000;
    if (fraction == 0) return sign + std::to_string(whole);
    char digits[8];
    // Padding to six digits keeps the place value: a fraction of 50000 prints as "050000" and is
    // cut to ".05", not ".5".
    std::snprintf(digits, sizeof digits, "%06" PRIu64, fraction);
    std::string fractionText(digits);
    fractionText.erase(fractionText.find_last_not_of('0') + 1);
    if (whole == 0) return std::string(sign) + "." + fractionText;
    return sign + std::to_string(whole) + "." + fractionText;
}

std::string ANLStringUtil::percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The bytes are read as unsigned so that c >> 4 stays within 0 to 15 for bytes above 0x7F as
    // well.
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string ANLStringUtil::percentDecode(std::string_view text) {
    std::string plus(text);
    // The plus signs are replaced before the escapes are decoded; the other way round, a literal
    // plus sent as "%2B" would also turn into a blank.
    for (char& c : plus) {
        if (c == '+') c = ' ';
    }
    std::string out = *platform::percentDecodeBytes(plus, platform::MalformedEscape::KeepAsIs);
    return platform::isValidUtf8(out) ? out : plus;
}

std::map<std::string, std::string> ANLStringUtil::decodeParametersFromQuery(std::string_view query) {
    std::map<std::string, std::string> result;
    size_t start = 0;
    while (true) {
        size_t end = query.find('&', start);
        std::string_view piece = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Splitting comes before decoding, so an escaped "&" or "=" stays part of its name or
        // value. Only the first "=" separates: "a=b=c" gives a the value "b=c".
        size_t equals = piece.find('=');
        if (equals == std::string_view::npos) {
            result[percentDecode(piece)] = std::string();
        } else {
            result[percentDecode(piece.substr(0, equals))] = percentDecode(piece.substr(equals + 1));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return result;
}

std::optional<std::map<std::string, std::string>> ANLStringUtil::decodeParametersFromUrl(std::string_view url) {
    std::optional<platform::URL> parsed = platform::URL::parse(url);
    if (!parsed) return std::nullopt;
    std::optional<std::string> query = parsed->query();
    // An empty query has to stop here, since decodeParametersFromQuery() would turn it into one
    // entry with an empty name.
    if (!query || query->empty()) return std::map<std::string, std::string>{};
    return decodeParametersFromQuery(*query);
}

std::string ANLStringUtil::stripLeadingAmpersand(std::string_view text) {
    // At most one ampersand goes: "&&t" becomes "&t".
    if (!text.empty() && text.front() == '&') text.remove_prefix(1);
    return std::string(text);
}
