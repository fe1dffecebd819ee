/*
 * Builds tagp::TAGPValue messages for tests, either by converting a plain platform::Value through
 * TAGTypes::objectToValue or by setting the message's type and fields by hand. The list and map
 * builders take what the other builders return, so calls nest into whole trees.
 */
#pragma once
// Short ways to build container values in tests.

#include "TagManager/Format/TAGTypes.h"
#include "platform/foundation/JSON.h"

#include "typesystem.pb.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

// A value written as JSON (a bare string or number too).
inline platform::Value jsonValue(const char* text) {
    return platform::JSON::read(std::string_view(text), platform::JSON::kReadingFragmentsAllowed);
}

inline TAGPValuePtr stringValue(const std::string& text) { return TAGTypes::objectToValue(platform::Value(text)); }
inline TAGPValuePtr integerValue(int64_t n) { return TAGTypes::objectToValue(platform::Value(n)); }
inline TAGPValuePtr booleanValue(bool b) { return TAGTypes::objectToValue(platform::Value(b)); }

inline TAGPValuePtr listValue(std::initializer_list<TAGPValuePtr> items) {
    auto value = std::make_shared<tagp::TAGPValue>();
    value->set_type(tagp::TAGPValue::List);
    // Items are copied into the new message, so they must not be null.
    for (const auto& item : items) *value->add_list_item() = *item;
    return value;
}

inline TAGPValuePtr mapValue(std::initializer_list<std::pair<TAGPValuePtr, TAGPValuePtr>> entries) {
    auto value = std::make_shared<tagp::TAGPValue>();
    value->set_type(tagp::TAGPValue::Map);
    // Keys and items go into two parallel fields matched by position, so both must be added in the
    // same pass. A repeated key stays as a second entry.
    for (const auto& [key, item] : entries) {
        *value->add_map_key() = *key;
        *value->add_map_value() = *item;
    }
    return value;
}

inline TAGPValuePtr tagReferenceValue(const std::string& name) {
    auto value = std::make_shared<tagp::TAGPValue>();
    value->set_type(tagp::TAGPValue::TagReference);
    value->set_tag_reference(name);
    return value;
}
