/*
 * Escapes and unescapes URL text one byte at a time. Encoding asks a CharacterSet, a bitmap of
 * ASCII characters, which bytes pass through; the URL part sets grow from the unreserved one.
 * Strict decoding runs the byte decoder in its refusing mode and then checks the result as UTF-8.
 */
#include "platform/foundation/PercentEncoding.h"

#include "platform/foundation/HexDigits.h"
#include "platform/foundation/Utf16.h"

namespace platform {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr std::string_view kAlphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

} // namespace

CharacterSet& CharacterSet::add(std::string_view characters) {
    for (unsigned char c : characters) {
        // The bitmap has 128 bits, and bitset throws on a larger index, so non-ASCII bytes are
        // skipped.
        if (c < 128)
            bits_.set(c);
    }
    return *this;
}

CharacterSet& CharacterSet::remove(std::string_view characters) {
    for (unsigned char c : characters) {
        if (c < 128)
            bits_.reset(c);
    }
    return *this;
}

CharacterSet CharacterSet::alphanumeric() {
    return CharacterSet(kAlphanumeric);
}
CharacterSet CharacterSet::unreserved() {
    return alphanumeric().add("-._~");
}
CharacterSet CharacterSet::urlUserAllowed() {
    return unreserved().add("!$&'()*+,;=");
}
CharacterSet CharacterSet::urlHostAllowed() {
    return unreserved().add("!$&'()*+,:;=[]");
}
CharacterSet CharacterSet::urlPathAllowed() {
    return unreserved().add("!$&'()*+,/:=@");
}
CharacterSet CharacterSet::urlQueryAllowed() {
    return unreserved().add("!$&'()*+,/:;=?@");
}

std::string percentEncode(std::string_view text, const CharacterSet& allowed) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (allowed.contains(c)) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            // High four bits first: byte 0xE9 gives E, then 9.
            out.push_back(kUpperHex[c >> 4]);
            out.push_back(kUpperHex[c & 0xF]);
        }
    }
    return out;
}

std::optional<std::string> percentDecodeBytes(std::string_view text, MalformedEscape malformed) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: in "a%2" the escape starts at 1 and would need
        // index 3, so it counts as malformed.
        const int high = text[i] == '%' && i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
        const int low = high >= 0 ? hexDigitValue(text[i + 2]) : -1;
        if (low >= 0) {
            out.push_back(char(high << 4 | low));
            i += 2;
        } else if (text[i] != '%' || malformed == MalformedEscape::KeepAsIs) {
            // Only this one byte is copied, and the next is examined afresh: "%%41" kept as is
            // becomes "%A".
            out.push_back(text[i]);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    auto out = percentDecodeBytes(text, MalformedEscape::Reject);
    // UTF-8 is checked after decoding because one character may span several escapes, as in
    // "%C3%A9".
    if (!out || !isValidUtf8(*out))
        return std::nullopt;
    return out;
}

} // namespace platform
