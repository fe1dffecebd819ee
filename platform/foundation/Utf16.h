#pragma once
// Helpers for texts kept as UTF-8 but measured in UTF-16 code units, the unit
// in which lengths, ranges and chunk sizes of the platform's strings count.
// Invalid UTF-8 bytes are read as U+FFFD (one unit each), never rejected.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Number of UTF-16 code units the text has.
size_t utf16Length(std::string_view utf8);

std::u16string toUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string fromUtf16(std::u16string_view utf16);

// The part of the text from UTF-16 index `location`, `length` units long,
// clamped to the text. A range edge that falls inside a surrogate pair is
// moved outwards so that no pair is split.
std::string utf16Substring(std::string_view utf8, size_t location, size_t length);

// Byte offset in the UTF-8 text of the character at UTF-16 index `index`
// (the text's size when index is at or past the end).
size_t utf8OffsetForUtf16Index(std::string_view utf8, size_t index);

bool isValidUtf8(std::string_view text);

} // namespace platform
