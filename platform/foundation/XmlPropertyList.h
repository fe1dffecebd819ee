#pragma once
// The XML property-list form, read with expat (entity declarations refused,
// nesting and size bounded) and written by hand.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <optional>

namespace platform {

class XmlPropertyList {
public:
    static bool looksLikeXml(const Data& data);
    // Every key and value counts once against maximumValues: a few bytes of
    // markup make a value of a hundred.
    static Value read(const Data& data, size_t maximumDepth, size_t maximumValues, ErrorPtr* error = nullptr);
    // Dates are written to the second, reals in their shortest exact text,
    // UIDs as one-entry dictionaries {"CF$UID": n}.
    static std::optional<Data> write(const Value& value, size_t maximumDepth, ErrorPtr* error = nullptr);
};

} // namespace platform
