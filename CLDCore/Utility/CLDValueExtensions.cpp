/*
 * Strips null entries from dictionaries, finds a key whatever its ASCII case, writes a value as
 * JSON bytes and parses numbers from text. The functions keep no state between calls and build new
 * values instead of changing their input, so they can be called in any order. Number parsing
 * checks the whole text against its own grammar first and only then hands it to the C library for
 * conversion.
 */
#include "CLDCore/Utility/CLDValueExtensions.h"

#include "platform/foundation/JSON.h"

#include <cerrno>
#include <cstdlib>
#include <string>

using platform::Value;

namespace {

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

// digits [ "." digits ] with at least one digit overall; advances `i`.
bool scanDecimal(std::string_view text, size_t& i) {
    // Digits on both sides of the point share one count, so "5." and ".5" pass while "." alone
    // fails.
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++digits;
    }
    return digits > 0;
}

} // namespace

Value cld_removeNullValues(const Value& dictionary) {
    return cld_recursivelyRemoveNullEntries(dictionary);
}

Value cld_recursivelyRemoveNullEntries(const Value& dictionary) {
    auto entries = dictionary.asDictionary();
    if (!entries)
        return Value();
    auto cleaned = Value::makeDictionary();
    for (const auto& [key, value] : *entries) {
        // A nested dictionary that loses its last entry stays as an empty one: {"a": {"b": null}}
        // becomes {"a": {}}.
        if (value.isNull())
            continue;
        cleaned.set(key, value.isDictionary() ? cld_recursivelyRemoveNullEntries(value) : value);
    }
    return cleaned;
}

Value cld_objectForCaseInsensitiveKey(const Value& dictionary, std::string_view key) {
    auto entries = dictionary.asDictionary();
    if (!entries)
        return Value();
    for (const auto& [candidate, value] : *entries) {
        const std::string* text = candidate.asString();
        if (text && equalIgnoringASCIICase(*text, key))
            return value;
    }
    return Value();
}

std::optional<platform::Data> cld_dataWithJSONObject(const Value& object, unsigned options,
                                                     platform::ErrorPtr* error) {
    if (object.isNil())
        return std::nullopt;
    if (object.isDictionary() || object.isArray())
        return platform::JSON::write(object, options, error);
    // A scalar: written inside a one-element list, whose brackets are then cut.
    auto text = platform::JSON::writeString(Value::makeArray({object}), 0, error);
    // The shortest list with something in it, such as "[5]", has three characters; cutting one
    // from each end leaves "5".
    if (!text || text->size() < 3)
        return std::nullopt;
    return platform::dataFromString(std::string_view(*text).substr(1, text->size() - 2));
}

Value cld_numberFromString(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const size_t mantissaStart = i;
    if (!scanDecimal(text, i))
        return Value();
    // A point makes the number a real even without digits after it, so "5." skips the integer
    // conversion.
    const bool integral = text.substr(mantissaStart, i - mantissaStart).find('.') == std::string_view::npos;
    bool exponent = false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        exponent = true;
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        const size_t exponentStart = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i == exponentStart)
            return Value();
    }
    if (i != text.size())
        return Value();

    // The view need not end in a zero byte, which the C conversions require.
    const std::string owned(text);
    if (integral && !exponent) {
        // strtoll sets errno on overflow but does not clear it on success, so an older value would
        // look like a failure. "9223372036854775808", one above the 64-bit maximum, sets it and
        // falls through to the real conversion.
        errno = 0;
        char* end = nullptr;
        const long long integer = std::strtoll(owned.c_str(), &end, 10);
        if (errno == 0)
            return Value(static_cast<int64_t>(integer));
    }
    return Value(std::strtod(owned.c_str(), nullptr));
}
