/*
 * Encodes, hashes and checks text for requests, holding no state but two shared character sets
 * built on first use. The encoders differ in two choices: whether "/" stays as it is, and whether
 * existing escapes are decoded before encoding. The MD5 functions differ in the bytes they hash
 * and in Base64 or hexadecimal output. The bucket checks build on each other, the virtual-host one
 * adding a single condition to the DNS one.
 */
#include "CLDCore/Utility/CLDStringExtensions.h"

#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Utf16.h"
#include "platform/security/Base64.h"
#include "platform/security/Digest.h"

#include <array>
#include <vector>

using platform::Digest;

namespace {

const platform::CharacterSet& unreserved() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* set = new platform::CharacterSet(platform::CharacterSet::unreserved());
    return *set;
}

const platform::CharacterSet& unreservedOrSlash() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* set = new platform::CharacterSet(platform::CharacterSet::unreserved().adding("/"));
    return *set;
}

bool isLowerAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Four dot-separated decimal numbers: a name of that shape would be taken
// for an address, not a host name.
bool looksLikeIPv4(std::string_view name) {
    int labels = 0;
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find('.', start);
        if (end == std::string_view::npos)
            end = name.size();
        std::string_view label = name.substr(start, end - start);
        if (label.empty() || label.size() > 3)
            return false;
        for (char c : label)
            if (c < '0' || c > '9')
                return false;
        ++labels;
        start = end + 1;
    }
    return labels == 4;
}

} // namespace

std::string cld_base64md5FromData(std::span<const uint8_t> data) {
    return platform::Base64::encode(Digest::md5(data));
}

bool cld_isBase64Data(std::string_view text) {
    // A constant table: nothing is built at run time, so nothing can race.
    static constexpr auto kAlphabet = [] {
        std::array<bool, 256> table{};
        for (unsigned char c :
             std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="))
            table[c] = true;
        return table;
    }();
    if (text.size() % 4 != 0)
        return false;
    // Reading each character as unsigned keeps the table index within 0 to 255, even for UTF-8
    // bytes above 127. Empty text passes both checks.
    for (unsigned char c : text)
        if (!kAlphabet[c])
            return false;
    return true;
}

std::string cld_stringWithURLEncoding(std::string_view text) {
    // Decoding first keeps escaped text from being encoded twice: "a b" and "a%20b" both become
    // "a%20b". Text that cannot be decoded is encoded as it stands, so "100%" becomes "100%25".
    return platform::percentEncode(cld_decodeURLEncoding(text), unreserved());
}

std::string cld_stringWithURLEncodingPath(std::string_view text) {
    return platform::percentEncode(cld_decodeURLEncoding(text), unreservedOrSlash());
}

std::string cld_stringWithURLEncodingPathWithoutPriorDecoding(std::string_view text) {
    return platform::percentEncode(text, unreservedOrSlash());
}

std::string cld_URLEncodedObjectKey(std::string_view key) {
    return platform::percentEncode(key, unreservedOrSlash());
}

std::string cld_decodeURLEncoding(std::string_view text) {
    return platform::percentDecode(text).value_or(std::string(text));
}

std::string cld_md5String(std::string_view text) {
    return Digest::hex(Digest::md5(platform::bytesOf(text)));
}

std::string cld_md5StringLittleEndian(std::string_view text) {
    const std::u16string units = platform::toUtf16(text);
    std::vector<uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    // The low byte goes first whatever the machine's byte order: "A" (0x0041) gives 41 00. A
    // character outside the basic plane arrives as two units and adds four bytes.
    for (char16_t unit : units) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xff));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return Digest::hex(Digest::md5(bytes));
}

bool cld_isDNSBucketName(std::string_view name) {
    if (name.size() < 3 || name.size() > 63)
        return false;
    // Starting as if after a dot makes the first character obey the label-start rule, so "-ab" and
    // ".ab" are refused.
    char previous = '.';
    for (char c : name) {
        if (!isLowerAlphanumeric(c) && c != '-' && c != '.')
            return false;
        // A label starts after a dot and ends before one: both ends alphanumeric,
        // which also rules out empty labels, "-." and ".-".
        if ((c == '.' || c == '-') && previous == '.')
            return false;
        if (c == '.' && previous == '-')
            return false;
        previous = c;
    }
    // The loop sees a label's end only at a dot, so the last label's end is checked here. The
    // length check above guarantees a last character.
    return isLowerAlphanumeric(name.back()) && !looksLikeIPv4(name);
}

bool cld_isVirtualHostedStyleCompliant(std::string_view name) {
    return cld_isDNSBucketName(name) && name.find('.') == std::string_view::npos;
}

bool cld_contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}
