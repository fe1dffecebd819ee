#pragma once
// Expands a container resource (flat tables pointing at each other by index)
// into the expanded resource: every value of the value table is checked
// once, every index is checked, and rules, macros, tags and predicates become
// object graphs that share their expanded calls (macro calls no rule names
// are expanded when first asked for). Anything wrong makes the whole resource
// invalid: the detail is logged at error level and the
// "InvalidResourceException" exception ("Resource is invalid") is thrown;
// nothing partial is returned.
//
// Hostile resources stay bounded: nesting deeper than kMaximumValueDepth and
// expansions whose values together exceed kMaximumExpandedBytes are invalid.

#include "TagManager/Format/TAGExpandedResource.h"
#include "TagManager/Format/TAGPValueFwd.h"

#include <cstddef>
#include <memory>
#include <string>

class TAGResourceUtil {
public:
    TAGResourceUtil() = delete;

    static constexpr size_t kMaximumValueDepth = 100;
    static constexpr size_t kMaximumExpandedBytes = size_t{32} << 20;
    static constexpr const char* kInvalidResourceException = "InvalidResourceException";

    static TAGExpandedResourcePtr expandResource(const tagp::TAGPResource& resource);
    // The same from the resource's encoding, which the expanded resource keeps
    // (it is a fraction of the resource's messages).
    static TAGExpandedResourcePtr expandResource(std::shared_ptr<const std::string> encoding);
    // A new value with only the source's type, escapings and (when set) its
    // contains-references flag.
    static std::shared_ptr<tagp::TAGPValue> valueBuilderBasedOnValue(const tagp::TAGPValue& value);
    [[noreturn]] static void logAndThrow(const std::string& message);
};
