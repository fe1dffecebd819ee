#pragma once
// JSON reading and writing between texts and Values. Failures are reported as
// errors of kFoundationErrorDomain (kPropertyListReadCorruptError for bad
// input, kPropertyListWriteInvalidError for values JSON cannot represent);
// nothing here throws or aborts on bad input.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string_view>

namespace platform {

class JSON {
public:
    enum ReadingOptions : unsigned {
        // Containers are always shared and mutable here; the flag is accepted
        // so callers can state what they rely on.
        kReadingMutableContainers = 1 << 0,
        kReadingMutableLeaves = 1 << 1,
        // Accept a top-level scalar ("3", "\"x\"", "null"); otherwise only an
        // array or object is accepted.
        kReadingFragmentsAllowed = 1 << 2,
    };
    enum WritingOptions : unsigned {
        kWritingPrettyPrinted = 1 << 0, // two-space indentation, one member per line
        kWritingSortedKeys = 1 << 1,    // keys are always written in dictionary order; accepted for clarity
        kWritingFragmentsAllowed = 1 << 2,
    };

    // Deepest nesting of arrays and objects accepted when reading.
    static constexpr size_t kMaximumDepth = 512;
    // Most values one text may hold when reading: every scalar, array and
    // object counts once (a member's key is part of its value). Counted while
    // parsing, so what is built from a text stays bounded whatever its bytes:
    // a few bytes of JSON can make a value of a few hundred.
    static constexpr size_t kMaximumElements = size_t(1) << 19;

    // Parses UTF-8 JSON. Integers become integer numbers (those beyond 64 bits
    // become reals), decimals reals, true/false booleans, null the null
    // placeholder. Returns nil and sets *error on failure, a text past
    // kMaximumDepth or kMaximumElements included.
    static Value read(const Data& json, unsigned options = 0, ErrorPtr* error = nullptr);
    static Value read(std::string_view json, unsigned options = 0, ErrorPtr* error = nullptr);

    // Writes a value made of dictionaries with string keys, arrays, strings,
    // finite numbers and the null placeholder. Anything else (nil, data,
    // dates, objects, non-string keys, NaN or infinity, invalid UTF-8, a
    // container that contains itself, a top-level scalar without
    // kWritingFragmentsAllowed) gives nullopt and sets *error.
    static std::optional<Data> write(const Value& value, unsigned options = 0, ErrorPtr* error = nullptr);
    static std::optional<std::string> writeString(const Value& value, unsigned options = 0,
                                                  ErrorPtr* error = nullptr);

    // True when write() would succeed with the given options.
    static bool isValidObject(const Value& value, unsigned options = 0);
};

} // namespace platform
