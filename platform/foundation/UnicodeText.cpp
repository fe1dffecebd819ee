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
    for (int32_t begin = breaker->first(), end = breaker->next(); end != icu::BreakIterator::DONE;
         begin = end, end = breaker->next())
        phrases.push_back({size_t(begin), size_t(end)});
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
