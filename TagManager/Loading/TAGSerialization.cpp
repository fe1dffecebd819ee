/*
 * Turns a parsed JSON or property list tree into an expanded resource. The tree is first copied by
 * a recursive conversion that rejects unsupported types, then made into a single TAGPValue, and
 * each entry of a top-level map becomes one macro call. JSON bytes only add a parsing step in
 * front of that same path.
 */
#include "TagManager/Loading/TAGSerialization.h"

#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Runtime/TAGEnvironmentMacros.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/JSON.h"

#include "typesystem.pb.h"

using platform::Value;

Value TAGSerialization::deserializedObjectToNSObject(const Value& object) {
    switch (object.type()) {
    case Value::Type::Nil:
    case Value::Type::String:
    case Value::Type::Integer:
    case Value::Type::Real:
    case Value::Type::Bool:
        return object;
    case Value::Type::Dictionary: {
        auto converted = Value::makeDictionary();
        for (const auto& [key, item] : *object.asDictionary()) converted.set(key, deserializedObjectToNSObject(item));
        return converted;
    }
    default:
        platform::Exception::raise(kNotSupportedException,
                                   std::string("Type ") + Value::typeName(object.type()) + " is not supported");
    }
}

TAGPValuePtr TAGSerialization::deserializedObjectToValue(const Value& object) {
    return TAGTypes::objectToValue(deserializedObjectToNSObject(object));
}

TAGExpandedResourcePtr TAGSerialization::expandedResourceFromDeserializedObject(const Value& object) {
    auto value = deserializedObjectToValue(object);
    auto builder = TAGExpandedResource::builder();
    // A top-level scalar converts without an exception but adds no macro, so the resource comes
    // out empty.
    if (value->type() == tagp::TAGPValue::Map) {
        auto function = TAGTypes::functionIdToValue(TAGConstantMacro::kFunctionId);
        // Keys and values are parallel lists paired by position, and the one function value is
        // shared by all the calls. For example, {"a": "x", "b": "y"} gives two macros, named a and
        // b, that hold x and y.
        for (int i = 0; i < value->map_value_size(); ++i) {
            TAGExpandedFunctionCallBuilder call;
            call.addPropertyWithValue(std::make_shared<const tagp::TAGPValue>(value->map_key(i)),
                                      TAGExpandedFunctionCall::kInstanceNameKey);
            call.addPropertyWithValue(function, TAGExpandedFunctionCall::kFunctionKey);
            call.addPropertyWithValue(std::make_shared<const tagp::TAGPValue>(value->map_value(i)),
                                      TAGConstantMacro::kValueKey);
            builder->addMacro(call.build());
        }
    }
    return builder->build();
}

TAGExpandedResourcePtr TAGSerialization::expandResourceFromData(const platform::Data& json) {
    return expandedResourceFromDeserializedObject(platform::JSON::read(json, platform::JSON::kReadingFragmentsAllowed));
}
