/*
 * Converts between UTF-8 and UTF-16, and measures and cuts UTF-8 text by UTF-16 positions without
 * building the UTF-16 form. The functions that read UTF-8 walk it from the start through
 * decodeUtf8(), so they agree on how many units a broken sequence counts for. No state is kept
 * between calls, and finding a position costs a walk over the text before it.
 */
#include "platform/foundation/Utf16.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `pos`, advancing it; invalid input yields U+FFFD
// and consumes one byte.
char32_t decodeUtf8(std::string_view text, size_t& pos) {
    // The caller must pass pos inside the text. The cast keeps bytes from 0x80 up from turning
    // negative where char is signed.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    size_t extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    // The lead byte gives the sequence's length and its first bits; minimum is the smallest code
    // point that needs that length. For C3 A9, cp starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    // The last continuation byte would be at pos + extra, so that index must lie inside the text.
    if (pos + extra >= text.size()) {
        ++pos;
        return kReplacement;
    }
    for (size_t i = 1; i <= extra; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, values past Unicode's end and encoded surrogates. C0 80 decodes to
    // 0, below 0x80, so it yields U+FFFD, and the 80 then yields another.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += extra + 1;
    return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

size_t unitsOf(char32_t cp) {
    return cp >= 0x10000 ? 2 : 1;
}

} // namespace

size_t utf16Length(std::string_view utf8) {
    size_t units = 0;
    for (size_t pos = 0; pos < utf8.size();)
        units += unitsOf(decodeUtf8(utf8, pos));
    return units;
}

std::u16string toUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: one to three bytes give one unit, four bytes give two.
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        const char32_t cp = decodeUtf8(utf8, pos);
        if (cp >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600; its upper bits, 0x3D, give D83D and its lower ten,
            // 0x200, give DE00.
            out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string fromUtf16(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        // Only a high surrogate directly followed by a low one is a pair. Any other surrogate is
        // replaced alone, and the unit after it is read afresh.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(utf16[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

size_t utf8OffsetForUtf16Index(std::string_view utf8, size_t index) {
    size_t units = 0;
    size_t pos = 0;
    // An index inside a surrogate pair gives the offset after that character: index 1 in a text of
    // one four-byte character gives 4.
    while (pos < utf8.size() && units < index) {
        units += unitsOf(decodeUtf8(utf8, pos));
    }
    return pos;
}

std::string utf16Substring(std::string_view utf8, size_t location, size_t length) {
    // The start moves back to the pair's start when it would fall inside it.
    size_t units = 0;
    size_t pos = 0;
    size_t start = utf8.size();
    size_t end = utf8.size();
    // Stops at SIZE_MAX instead of wrapping, so a huge length means up to the end.
    const size_t last = length > SIZE_MAX - location ? SIZE_MAX : location + length;
    bool started = false;
    while (pos < utf8.size()) {
        const size_t here = pos;
        const size_t width = unitsOf(decodeUtf8(utf8, pos));
        // The start is the first character reaching past location, the end the first one beginning
        // at or after last. With a pair at units 1 and 2 and a letter at 3, location 2 and length
        // 1 start at the pair, stop at the letter and return the whole pair.
        if (!started && units + width > location) {
            start = here;
            started = true;
        }
        if (started && units >= last) {
            end = here;
            break;
        }
        units += width;
    }
    if (!started)
        return {};
    return std::string(utf8.substr(start, end - start));
}

bool isValidUtf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        const size_t before = pos;
        const char32_t cp = decodeUtf8(text, pos);
        // A genuine U+FFFD in the text takes three bytes, so a replacement that consumed just one
        // marks a broken byte.
        if (cp == kReplacement && pos - before == 1 && static_cast<unsigned char>(text[before]) >= 0x80)
            return false;
    }
    return true;
}

} // namespace platform
