#pragma once
// Percent-encoding of URL parts. A CharacterSet names the ASCII characters
// that stay as they are; every other byte (all of UTF-8's non-ASCII bytes
// included) becomes "%XX" with upper-case hexadecimal digits.

#include <bitset>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class CharacterSet {
public:
    CharacterSet() = default;
    explicit CharacterSet(std::string_view characters) { add(characters); }

    // ALPHA DIGIT "-" "." "_" "~" (RFC 3986 unreserved).
    static CharacterSet unreserved();
    static CharacterSet alphanumeric();
    // The characters each URL part may hold unescaped.
    static CharacterSet urlUserAllowed();     // unreserved + "!$&'()*+,;="
    static CharacterSet urlHostAllowed();     // unreserved + "!$&'()*+,:;=[]"
    static CharacterSet urlPathAllowed();     // unreserved + "!$&'()*+,/:=@" (no ";")
    static CharacterSet urlQueryAllowed();    // unreserved + "!$&'()*+,/:;=?@"

    bool contains(unsigned char c) const { return c < 128 && bits_.test(c); }
    CharacterSet& add(std::string_view characters);
    CharacterSet& remove(std::string_view characters);
    CharacterSet adding(std::string_view characters) const { return CharacterSet(*this).add(characters); }
    CharacterSet removing(std::string_view characters) const {
        return CharacterSet(*this).remove(characters);
    }

private:
    std::bitset<128> bits_;
};

// Escapes every byte of `text` that `allowed` does not contain.
std::string percentEncode(std::string_view text, const CharacterSet& allowed);

// What decoding does with a "%" that is not followed by two hexadecimal digits.
enum class MalformedEscape {
    Reject,   // the whole text is refused
    KeepAsIs, // the "%" stays as it is, and so do the characters after it
};

// Replaces each "%XX" by its byte, whatever bytes that makes (keys and file
// names are byte strings). nullopt only for a malformed escape under Reject.
std::optional<std::string> percentDecodeBytes(std::string_view text, MalformedEscape malformed);

// Replaces each "%XX" by its byte. nullopt when a "%" is not followed by two
// hexadecimal digits or when the result is not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

} // namespace platform
