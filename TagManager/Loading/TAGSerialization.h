#pragma once
// Default containers shipped as JSON documents or property lists: a flat map
// from names to values, each top-level entry becoming one constant ("_c")
// macro under its name. Lists, nulls, dates and data are not supported, at
// any depth: they throw the "NotSupportedException" exception.

#include "TagManager/Format/TAGExpandedResource.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

class TAGSerialization {
public:
    TAGSerialization() = delete;

    static constexpr const char* kNotSupportedException = "NotSupportedException";

    // JSON bytes (a bare top-level string or number is accepted); a document
    // that is not JSON gives a resource with no macros.
    static TAGExpandedResourcePtr expandResourceFromData(const platform::Data& json);
    static TAGExpandedResourcePtr expandedResourceFromDeserializedObject(const platform::Value& object);
    static TAGPValuePtr deserializedObjectToValue(const platform::Value& object);
    // The object as the value conversions understand it (maps converted deeply).
    static platform::Value deserializedObjectToNSObject(const platform::Value& object);
};
