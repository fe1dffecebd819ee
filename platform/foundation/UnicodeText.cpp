#include "platform/foundation/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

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

bool isTrimmable(UChar32 c) {
    return u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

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
