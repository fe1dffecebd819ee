#pragma once
// Text in character sets named by their IANA names ("ISO-8859-1",
// "windows-1252", "UTF-16LE", "Shift_JIS" ...), converted to and from UTF-8,
// and script transliteration (e.g. "Any-Latin; Latin-ASCII; [:^ASCII:] Remove").
// Conversions never guess: bytes the character set does not allow, or text
// it cannot represent, give nullopt.

#include "platform/foundation/Data.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class TextEncoding {
public:
    // True when the name denotes a character set this platform can convert.
    static bool isKnown(std::string_view ianaName);
    // The bytes in the named character set, as UTF-8.
    static std::optional<std::string> decode(const Data& bytes, std::string_view ianaName);
    // The UTF-8 text in the named character set, without substitutions.
    static std::optional<Data> encode(std::string_view utf8, std::string_view ianaName);
    // The text run through a transform given by its identifier; nullopt when
    // the identifier is unknown.
    static std::optional<std::string> transliterate(std::string_view utf8, std::string_view transformId);
};

} // namespace platform
