#pragma once
// The binary property-list form ("bplist00"), read and written here without
// outside help so that every offset, length and reference of untrusted input
// is checked. Used by PropertyList and by the keyed archives.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <optional>

namespace platform {

class BinaryPropertyList {
public:
    // Limits for untrusted input.
    struct Limits {
        size_t maximumDepth = 256;
        size_t maximumObjects = 1u << 20;
        // Decoded nodes in total, bounding lists that reference one object
        // many times; never more than eight per byte of input either.
        size_t maximumNodes = 1u << 22;
        // Bytes of strings and data built in total, counted again for every
        // reference to one object: a short list can reference a long string
        // many times. As much as the largest list read at all could hold
        // written out without sharing.
        size_t maximumBuiltBytes = 64u << 20;
    };

    static bool hasMagic(const Data& data);
    static Value read(const Data& data, ErrorPtr* error, const Limits& limits);
    static Value read(const Data& data, ErrorPtr* error = nullptr) { return read(data, error, Limits()); }

    // Objects are laid out depth first (a dictionary's keys, then its
    // values), scalars written once however often they occur, integers in the
    // fewest bytes (negative ones in eight), strings as ASCII when they can be
    // and UTF-16 otherwise, references and offsets in the fewest bytes.
    static std::optional<Data> write(const Value& value, ErrorPtr* error = nullptr);
};

} // namespace platform
