#include "platform/foundation/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <string>

namespace platform {

std::vector<size_t> composedCharacterSequenceStarts(std::u16string_view text) {
    std::vector<size_t> starts;
    const icu::UnicodeString units(false, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) {
        for (size_t i = 0; i < text.size(); ++i)
            starts.push_back(i);
        return starts;
    }
    characters->setText(units);
    for (int32_t start = characters->first(); start != icu::BreakIterator::DONE && size_t(start) < text.size();
         start = characters->next())
        starts.push_back(size_t(start));
    return starts;
}

namespace {

// Languages whose line breaker knows their phrases, by primary language subtag.
constexpr std::string_view kPhraseLanguages[] = {"ja"};

// A line breaker for the language's phrases, made once per thread (making
// one reads its dictionary; using one is not safe across threads).
icu::BreakIterator* phraseBreaker(std::string_view language) {
    thread_local std::map<std::string, std::unique_ptr<icu::BreakIterator>, std::less<>> breakers;
    auto found = breakers.find(language);
    if (found == breakers.end()) {
        UErrorCode status = U_ZERO_ERROR;
        const std::string locale = std::string(language) + "@lw=phrase";
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createLineInstance(icu::Locale(locale.c_str()), status));
        if (U_FAILURE(status))
            made.reset();
        found = breakers.emplace(std::string(language), std::move(made)).first;
    }
    return found->second.get();
}

// Where the line breaker's phrases still split what a reader takes for one:
// its model leaves a short piece alone ("気に" of "気に入って", the prefix
// "ご" of "ご協力", "小さ" of "小さすぎます"), starts a phrase with a
// continuation that only ever follows a word ("評価し" / "ていただけ"), and
// breaks inside a word in Latin letters ("Wi-" / "Fi"). Such phrases are
// joined to the one after them.
constexpr int32_t kShortPhrase = 2; // code points

bool isPunctuation(UChar32 c) {
    return u_ispunct(c) || u_isUWhiteSpace(c);
}
bool isLatinOrDigit(UChar32 c) {
    return (c < 0x80 && u_isalnum(c)) || c == '-';
}
// Hiragana that begins no word: small kana, the moraic nasal, the long
// vowel mark, the te-form's "て" and "で" and the auxiliary "すぎ", which
// join what precedes them.
bool continuesAWord(UChar32 c, UChar32 after) {
    if (c == 0x3059 && after == 0x304E) // すぎ
        return true;
    switch (c) {
    case 0x3041: case 0x3043: case 0x3045: case 0x3047: case 0x3049: // ぁぃぅぇぉ
    case 0x3063: case 0x3083: case 0x3085: case 0x3087: case 0x308E: // っゃゅょゎ
    case 0x3093: case 0x30FC:                                         // ん ー
    case 0x3066: case 0x3067:                                         // て で
        return true;
    default:
        return false;
    }
}
bool isHiragana(UChar32 c) {
    return c >= 0x3041 && c <= 0x309F;
}

// Whether a line may break between two phrases of the breaker, given the
// code points of the one before and the first two of the one after.
bool breaksBetween(const std::u32string& before, UChar32 next, UChar32 afterNext) {
    if (before.empty())
        return true;
    const UChar32 last = before.back();
    if (isLatinOrDigit(last) && isLatinOrDigit(next))
        return false;
    if (isPunctuation(last))
        return true;
    if (int32_t(before.size()) <= kShortPhrase)
        return false;
    return !(isHiragana(last) && continuesAWord(next, afterNext));
}

bool isTrimmable(UChar32 c) {
    return u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

std::vector<TextPhrase> linePhrases(std::string_view utf8, std::string_view language) {
    const std::string_view primary = language.substr(0, language.find_first_of("-_"));
    if (std::find(std::begin(kPhraseLanguages), std::end(kPhraseLanguages), primary) == std::end(kPhraseLanguages))
        return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    for (int32_t at = 0; at < length;) {
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c < 0)
            return {};
    }
    icu::BreakIterator* breaker = phraseBreaker(primary);
    if (!breaker)
        return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> text(utext_openUTF8(nullptr, utf8.data(), length, &status),
                                                        &utext_close);
    if (U_FAILURE(status))
        return {};
    breaker->setText(text.get(), status);
    if (U_FAILURE(status))
        return {};
    std::vector<TextPhrase> phrases;
    std::u32string current; // the code points of the phrase being gathered
    for (int32_t begin = breaker->first(), end = breaker->next(); end != icu::BreakIterator::DONE;
         begin = end, end = breaker->next()) {
        UChar32 first, second = 0;
        int32_t at = begin;
        U8_NEXT(bytes, at, length, first);
        if (at < end)
            U8_NEXT(bytes, at, length, second);
        if (phrases.empty() || breaksBetween(current, first, second)) {
            phrases.push_back({size_t(begin), size_t(end)});
            current.clear();
        } else {
            phrases.back().end = size_t(end);
        }
        for (at = begin; at < end;) {
            UChar32 c;
            U8_NEXT(bytes, at, end, c);
            current.push_back(c);
        }
    }
    // The breaker reads the text where it lies: it lets go of it here.
    breaker->setText(icu::UnicodeString());
    return phrases;
}

std::string trimmingWhitespaceAndNewlines(std::string_view utf8) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const int32_t length = static_cast<int32_t>(utf8.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isTrimmable(c))
            break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !isTrimmable(c))
            break;
        end = previous;
    }
    return std::string(utf8.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

} // namespace platform
