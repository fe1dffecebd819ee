#pragma once
// Property lists in their XML and binary ("bplist00") forms. A property list
// holds dictionaries with string keys, arrays, strings, numbers (booleans,
// integers, reals), data and dates; binary lists may also hold UIDs, the
// object references of keyed archives. The null placeholder, nil and other
// objects cannot be written. Failures are kFoundationErrorDomain errors
// (kPropertyListReadCorruptError, kPropertyListWriteInvalidError); malformed
// input never crashes.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>

namespace platform {

// A UID of a binary property list (an index into a keyed archive's objects).
class PropertyListUID : public Object {
public:
    explicit PropertyListUID(uint64_t value) : value_(value) {}
    static Value make(uint64_t value) { return Value(std::make_shared<PropertyListUID>(value)); }

    uint64_t value() const { return value_; }
    std::string description() const override;
    bool isEqual(const Object& other) const override;

private:
    uint64_t value_;
};

class PropertyList {
public:
    enum class Format { XML, Binary };

    // Deepest nesting of arrays and dictionaries read or written.
    static constexpr size_t kMaximumDepth = 256;
    // Largest input accepted.
    static constexpr size_t kMaximumSize = 64u << 20;

    // Reads either form (recognised by its first bytes); *format tells which.
    static Value read(const Data& data, Format* format = nullptr, ErrorPtr* error = nullptr);
    static std::optional<Data> write(const Value& value, Format format, ErrorPtr* error = nullptr);
};

} // namespace platform
