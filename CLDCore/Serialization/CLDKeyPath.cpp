/*
 * Splits dotted paths and follows them one component at a time, fanning out over arrays by
 * recursion.
 */
#include "CLDCore/Serialization/CLDKeyPath.h"

// Empty components are kept: "a..b" gives "a", "" and "b".
std::vector<std::string> cld_keyPathComponents(const std::string& keyPath) {
    std::vector<std::string> components;
    size_t start = 0;
    for (;;) {
        const size_t dot = keyPath.find('.', start);
        components.push_back(
            keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            return components;
        start = dot + 1;
    }
}

namespace {

platform::Value valueForKey(const platform::Value& value, const std::string& key, bool& invalid) {
    if (value.isDictionary())
        return value.get(key);
    if (value.isArray()) {
        platform::Value results = platform::Value::makeArray();
        // For "a.b", {"a": [{"b": 1}, {}]} yields [1, null]; the placeholder keeps results aligned
        // with their items.
        for (const auto& item : *value.asArray()) {
            platform::Value found = valueForKey(item, key, invalid);
            results.append(found.isNil() ? platform::Value::null() : found);
        }
        return results;
    }
    if (value.hasValue())
        invalid = true;
    return {};
}

} // namespace

platform::Value cld_valueForKeyPath(const platform::Value& root, const std::string& keyPath, bool* invalid) {
    bool failed = false;
    platform::Value current = root;
    for (const auto& component : cld_keyPathComponents(keyPath)) {
        current = valueForKey(current, component, failed);
        // Stops at the first missing or invalid step, so later components cannot hide it.
        if (current.isNil() || failed)
            break;
    }
    if (invalid)
        *invalid = failed;
    // A failure in one array item discards the results of the others too.
    return failed ? platform::Value() : current;
}
