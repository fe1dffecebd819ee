/*
 * Answers each lookup in up to two steps, first in the rule's own table and then in the table of
 * the shape it names, with a "metadata" fallback in both. The text, boolean and sub-rule getters
 * go through objectForKey, so they share that order. count() and keys() read the rule directly and
 * resolve nothing.
 */
#include "CLDCore/Definitions/CLDJSONDictionary.h"

using platform::Value;

namespace {

// The key's value in the dictionary or in its "metadata" entry; nil otherwise.
Value ownOrMetadata(const Value& dictionary, const std::string& key) {
    Value found = dictionary.get(key);
    if (!found.isNil())
        return found;
    return dictionary.get("metadata").get(key);
}

} // namespace

CLDJSONDictionary::CLDJSONDictionary(Value rule, Value shapes)
    : rule_(rule.isDictionary() ? std::move(rule) : Value()), shapes_(std::move(shapes)) {}

Value CLDJSONDictionary::objectForKey(const std::string& key) const {
    Value found = ownOrMetadata(rule_, key);
    if (!found.isNil())
        return found;
    // The name is read straight from rule_ and the shape's own "shape" entry is not followed, so
    // shapes that refer to each other cannot cause a loop.
    const Value shapeName = rule_.get("shape");
    if (!shapeName.isString() || shapeName.asString()->empty())
        return {};
    return ownOrMetadata(shapes_.get(shapeName), key);
}

CLDJSONDictionary CLDJSONDictionary::rule(const std::string& key) const {
    return parseResult(objectForKey(key));
}

CLDJSONDictionary CLDJSONDictionary::parseResult(const Value& value) const {
    return CLDJSONDictionary(value, shapes_);
}

size_t CLDJSONDictionary::count() const {
    return rule_.count();
}

std::vector<std::string> CLDJSONDictionary::keys() const {
    std::vector<std::string> names;
    if (auto entries = rule_.asDictionary()) {
        names.reserve(entries->size());
        // Keys that are not text are left out, so the result can be shorter than count().
        for (const auto& [key, unused] : *entries)
            if (key.isString())
                names.push_back(*key.asString());
    }
    return names;
}

std::string CLDJSONDictionary::stringForKey(const std::string& key, std::string fallback) const {
    return objectForKey(key).stringOr(std::move(fallback));
}

bool CLDJSONDictionary::boolForKey(const std::string& key) const {
    const Value value = objectForKey(key);
    // The text "true" is not a number and gives false.
    return value.isNumber() && value.boolValue();
}
