#pragma once
// Unicode facts about text beyond its encoding: where the composed character
// sequences (what a reader sees as one character) start, and trimming of
// white space and line breaks as the platform's strings do it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The UTF-16 index at which each composed character sequence of the text
// starts, in order (every index when the break rules are unavailable).
std::vector<size_t> composedCharacterSequenceStarts(std::u16string_view text);

// The text without Unicode white space and line or paragraph separators at
// either end; trimming stops at bytes that are not UTF-8.
std::string trimmingWhitespaceAndNewlines(std::string_view utf8);

} // namespace platform
