#pragma once
// Unicode facts about text beyond its encoding: where the composed character
// sequences (what a reader sees as one character) start, the phrases lines
// keep whole in languages that write no spaces, and trimming of white space
// and line breaks as the platform's strings do it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The UTF-16 index at which each composed character sequence of the text
// starts, in order (every index when the break rules are unavailable).
std::vector<size_t> composedCharacterSequenceStarts(std::u16string_view text);

// One phrase of a text: its bytes [begin, end).
struct TextPhrase {
    size_t begin = 0;
    size_t end = 0;
    bool operator==(const TextPhrase&) const = default;
};

// The phrases of UTF-8 text written in `language` (a tag such as "ja" or
// "ja-JP") where that language keeps a phrase on one line although the
// general rules would break between any two of its characters: Japanese,
// read with the line breaker's phrase model ("ネットがなく" "送れません"),
// with the pieces it leaves too small joined to their neighbours (a word
// it splits, "気に" "入って", a prefix, "ご" "協力", a continuation, "評価し"
// "ていただけ", a word in Latin letters, "Wi-" "Fi"). Empty for any other
// language, for text that is not UTF-8, or when the rules are unavailable.
std::vector<TextPhrase> linePhrases(std::string_view utf8, std::string_view language);

// The text without Unicode white space and line or paragraph separators at
// either end; trimming stops at bytes that are not UTF-8.
std::string trimmingWhitespaceAndNewlines(std::string_view utf8);

} // namespace platform
