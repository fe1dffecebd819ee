#pragma once
// The interchange form of keyed archives: a binary property list with
// "$archiver", "$version" 100000, "$top" {"root": UID} and "$objects" (UID 0
// is "$null"), in which dictionaries and arrays are objects pointing at their
// members by UID and at a class description ("$classname", "$classes").
// Peers on the network exchange command dictionaries in this form, so the
// decoder treats its input as hostile: it accepts only strings, numbers,
// data, the null placeholder, arrays and dictionaries, and returns an error
// (kFoundationErrorDomain, kCoderReadCorruptError) for anything else: a bad
// header, truncation, references out of range, cycles, nesting deeper than
// kMaximumDepth or classes it does not know.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <optional>

namespace platform {

class KeyedArchive {
public:
    // Deepest nesting of arrays and dictionaries encoded or decoded.
    static constexpr size_t kMaximumDepth = 16;
    // Largest archive decoded.
    static constexpr size_t kMaximumSize = 16u << 20;
    // Most bytes of strings decoded in total, counted again for every
    // reference to one string (data is shared, not copied): as much as the
    // largest archive could hold written out without sharing.
    static constexpr size_t kMaximumTextBytes = kMaximumSize;

    // Archives the root value (strings, numbers, data, the null placeholder,
    // arrays and dictionaries). Anything else, a cycle or deeper nesting
    // gives nullopt and a kPropertyListWriteInvalidError error.
    static std::optional<Data> encode(const Value& root, ErrorPtr* error = nullptr);

    // The root value; nil without an error when the archive holds no object
    // ("$null" at the root); nil with an error when the data is not such an archive.
    static Value decode(const Data& data, ErrorPtr* error = nullptr);
};

} // namespace platform
