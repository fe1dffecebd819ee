#include "CLDCore/Utility/CLDStringExtensions.h"

#include "platform/security/Base64.h"
#include "platform/security/Digest.h"

#include <array>
#include <optional>

using platform::Digest;

namespace {

constexpr std::array<bool, 256> makeUnreserved(bool keepSlash) {
    std::array<bool, 256> table{};
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    for (unsigned char c : std::string_view("-._~")) table[c] = true;
    table['/'] = keepSlash;
    return table;
}

constexpr auto kUnreserved = makeUnreserved(false);
constexpr auto kUnreservedOrSlash = makeUnreserved(true);

std::string percentEncode(std::string_view text, const std::array<bool, 256>& keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (keep[c]) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one UTF-8 sequence at text[i]; nullopt when malformed (overlong
// forms, surrogates and values past U+10FFFF included).
std::optional<char32_t> decodeUTF8(std::string_view text, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length;
    char32_t value;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2, value = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, value = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(i + k) & 0x3f);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
    i += length;
    return value;
}

bool isValidUTF8(std::string_view text) {
    for (size_t i = 0; i < text.size();)
        if (!decodeUTF8(text, i)) return false;
    return true;
}

bool isLowerAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Four dot-separated decimal numbers: a name of that shape would be taken
// for an address, not a host name.
bool looksLikeIPv4(std::string_view name) {
    int labels = 0;
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find('.', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view label = name.substr(start, end - start);
        if (label.empty() || label.size() > 3) return false;
        for (char c : label)
            if (c < '0' || c > '9') return false;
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
        for (unsigned char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="))
            table[c] = true;
        return table;
    }();
    if (text.size() % 4 != 0) return false;
    for (unsigned char c : text)
        if (!kAlphabet[c]) return false;
    return true;
}

std::string cld_stringWithURLEncoding(std::string_view text) {
    return percentEncode(cld_decodeURLEncoding(text), kUnreserved);
}

std::string cld_stringWithURLEncodingPath(std::string_view text) {
    return percentEncode(cld_decodeURLEncoding(text), kUnreservedOrSlash);
}

std::string cld_stringWithURLEncodingPathWithoutPriorDecoding(std::string_view text) {
    return percentEncode(text, kUnreservedOrSlash);
}

std::string cld_URLEncodedObjectKey(std::string_view key) { return percentEncode(key, kUnreservedOrSlash); }

std::string cld_decodeURLEncoding(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
        if (low < 0) return std::string(text);
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return isValidUTF8(out) ? out : std::string(text);
}

std::string cld_md5String(std::string_view text) { return Digest::hex(Digest::md5(platform::bytesOf(text))); }

std::string cld_md5StringLittleEndian(std::string_view text) {
    Digest digest(platform::DigestAlgorithm::MD5);
    const auto unit = [&](char32_t u) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(u & 0xff), static_cast<uint8_t>(u >> 8)};
        digest.update(bytes);
    };
    for (size_t i = 0; i < text.size();) {
        // Bytes that are not UTF-8 stand as the replacement character, as a
        // lossy conversion to text would show them.
        auto decoded = decodeUTF8(text, i);
        if (!decoded) ++i;
        const char32_t c = decoded.value_or(U'\uFFFD');
        if (c >= 0x10000) {
            unit(0xd800 + ((c - 0x10000) >> 10));
            unit(0xdc00 + ((c - 0x10000) & 0x3ff));
        } else {
            unit(c);
        }
    }
    return Digest::hex(digest.finish());
}

bool cld_isDNSBucketName(std::string_view name) {
    if (name.size() < 3 || name.size() > 63) return false;
    char previous = '.';
    for (char c : name) {
        if (!isLowerAlphanumeric(c) && c != '-' && c != '.') return false;
        // A label starts after a dot and ends before one: both ends alphanumeric,
        // which also rules out empty labels, "-." and ".-".
        if ((c == '.' || c == '-') && previous == '.') return false;
        if (c == '.' && previous == '-') return false;
        previous = c;
    }
    return isLowerAlphanumeric(name.back()) && !looksLikeIPv4(name);
}

bool cld_isVirtualHostedStyleCompliant(std::string_view name) {
    return cld_isDNSBucketName(name) && name.find('.') == std::string_view::npos;
}

bool cld_contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
