/*
 * Converts text between UTF-8 and named character sets through ICU, and runs ICU transforms over
 * it. Decoding and encoding both start from a strict converter, which stops at unmappable input
 * instead of substituting, and a name that yields no converter ends the call with nullopt.
 * Decoding streams through fixed buffers, while encoding fills one buffer sized for the worst
 * case.
 */
#include "platform/foundation/TextEncoding.h"

#include "platform/foundation/Utf16.h"

#include <unicode/translit.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>

#include <iterator>
#include <memory>

namespace platform {
namespace {

// Lets unique_ptr close the converter on every return path, early failures included.
struct ConverterClose {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// A converter that stops at the first byte or character it cannot map.
Converter strictConverter(std::string_view ianaName) {
    // Bounds the name before it is copied; the copy supplies the terminator ICU needs and a
    // string_view may lack.
    if (ianaName.empty() || ianaName.size() > 64)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    const std::string name(ianaName);
    const char* canonical = ucnv_getCanonicalName(name.c_str(), "IANA", &status);
    if (U_FAILURE(status) || !canonical) {
        // ICU calls do nothing when handed a failed status, so it is cleared before the name is
        // tried under the MIME standard.
        status = U_ZERO_ERROR;
        canonical = ucnv_getCanonicalName(name.c_str(), "MIME", &status);
    }
    if (U_FAILURE(status) || !canonical)
        return nullptr;
    Converter converter(ucnv_open(canonical, &status));
    if (U_FAILURE(status))
        return nullptr;
    // ICU substitutes by default. Both directions are set to stop because decode uses the
    // converter towards Unicode and encode uses it from Unicode.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return nullptr;
    return converter;
}

} // namespace

bool TextEncoding::isKnown(std::string_view ianaName) {
    return strictConverter(ianaName) != nullptr;
}

std::optional<std::string> TextEncoding::decode(const Data& bytes, std::string_view ianaName) {
    Converter converter = strictConverter(ianaName);
    if (!converter)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucnv_getName(converter.get(), &status);
    if (U_SUCCESS(status) && name && std::string_view(name) == "UTF-8") {
        // UTF-8 is checked in place and copied once, whatever its size.
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!isValidUtf8(text))
            return std::nullopt;
        return std::string(text);
    }
    status = U_ZERO_ERROR;
    Converter utf8(ucnv_open("UTF-8", &status));
    if (U_FAILURE(status))
        return std::nullopt;
    // Converted through a small pivot into pieces of the output: the only
    // memory is the result itself, and no length is limited to 32 bits.
    std::string out;
    out.reserve(bytes.size());
    const char* source = reinterpret_cast<const char*>(bytes.data());
    const char* sourceLimit = source + bytes.size();
    UChar pivot[1024];
    UChar* pivotSource = pivot;
    UChar* pivotTarget = pivot;
    char piece[16384];
    // True only for the first round, which clears the converters and pivot; later rounds must
    // carry on from the state left by the one before.
    bool reset = true;
    for (;;) {
        char* target = piece;
        status = U_ZERO_ERROR;
        // Moves source and the pivot pointers forward, so the next round resumes where this one
        // stopped. The flush argument is true because the whole input is present, which makes a
        // character cut off at the end an error.
        ucnv_convertEx(utf8.get(), converter.get(), &target, piece + sizeof piece, &source, sourceLimit, pivot,
                       &pivotSource, &pivotTarget, pivot + std::size(pivot), reset, true, &status);
        reset = false;
        out.append(piece, size_t(target - piece));
        // A full piece is not a failure: its bytes are already appended, and the next round reuses
        // the buffer. 40000 bytes of output take three rounds.
        if (status == U_BUFFER_OVERFLOW_ERROR)
            continue;
        if (U_FAILURE(status))
            return std::nullopt;
        return out;
    }
}

std::optional<Data> TextEncoding::encode(std::string_view utf8, std::string_view ianaName) {
    Converter converter = strictConverter(ianaName);
    // UTF-16 never needs more units than UTF-8 has bytes, so the size limit also keeps the unit
    // count within ICU's 32-bit lengths.
    if (!converter || !isValidUtf8(utf8) || utf8.size() > size_t(INT32_MAX / 8))
        return std::nullopt;
    const std::u16string units = toUtf16(utf8);
    // Room for the longest output per UTF-16 unit, plus 8 spare bytes: three units at 2 bytes each
    // get 14.
    Data out(units.size() * size_t(ucnv_getMaxCharSize(converter.get())) + 8);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        ucnv_fromUChars(converter.get(), reinterpret_cast<char*>(out.data()), int32_t(out.size()),
                        reinterpret_cast<const UChar*>(units.data()), int32_t(units.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    // Cuts the worst-case buffer down to the bytes actually written.
    out.resize(size_t(length));
    return out;
}

std::optional<std::string> TextEncoding::transliterate(std::string_view utf8, std::string_view transformId) {
    UErrorCode status = U_ZERO_ERROR;
    const auto id =
        icu::UnicodeString::fromUTF8(icu::StringPiece(transformId.data(), int32_t(transformId.size())));
    std::unique_ptr<icu::Transliterator> transform(
        icu::Transliterator::createInstance(id, UTRANS_FORWARD, status));
    if (U_FAILURE(status) || !transform)
        return std::nullopt;
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
    // Rewrites the text in place, and its length may change.
    transform->transliterate(text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace platform
