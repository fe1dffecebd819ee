/*
 * Flattens nested parameters into field/value pairs and writes them as an escaped query string.
 * The recursion in flatten builds the bracketed field names as plain text; escaping happens later,
 * per pair, in URLEncodedStringValue.
 */
#include "webclient/WCQueryStringPair.h"

#include "platform/foundation/PercentEncoding.h"

#include <algorithm>

using platform::Value;

namespace {

std::string fieldText(const Value& field) { return field.isNil() ? std::string() : field.description(); }

// {"b": 1, "a": ["x", "y"]} gives a[]=x, a[]=y, b=1, and {"u": {"n": 2}} gives u[n]=2. An empty
// dictionary or array adds no pair.
void flatten(const Value& key, const Value& value, std::vector<WCQueryStringPair>& pairs) {
    if (const auto dictionary = value.asDictionary()) {
        std::vector<std::pair<std::string, Value>> entries;
        for (const auto& [innerKey, innerValue] : *dictionary) entries.emplace_back(innerKey.description(), innerValue);
        // Sorting makes the output repeatable. The order is by bytes, so "Z" comes before "a";
        // keys with equal text keep the dictionary's order.
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [innerText, innerValue] : entries) {
            // Nil is dropped only here: a nil array element still becomes a pair, written as the
            // field alone.
            if (innerValue.isNil()) continue;
            flatten(key.isNil() ? Value(innerText) : Value(fieldText(key) + "[" + innerText + "]"), innerValue, pairs);
        }
    } else if (const auto array = value.asArray()) {
        const Value arrayKey(fieldText(key) + "[]");
        for (const auto& element : *array) flatten(arrayKey, element, pairs);
    } else {
        pairs.emplace_back(key, value);
    }
}

} // namespace

std::string WCQueryStringPair::URLEncodedStringValue() const {
    const std::string escapedField = percentEscapeQueryComponent(fieldText(field));
    if (!value.hasValue()) return escapedField;
    return escapedField + "=" + percentEscapeQueryComponent(value.description());
}

std::vector<WCQueryStringPair> queryPairsForKeyAndValue(const Value& key, const Value& value) {
    std::vector<WCQueryStringPair> pairs;
    flatten(key, value, pairs);
    return pairs;
}

std::string percentEscapeQueryComponent(std::string_view text) {
    // The query-allowed characters less the general and sub-delimiters: what
    // stays is unreserved plus "/" and "?". Escaping works on whole UTF-8
    // sequences, so no character is ever split.
    // Never destroyed: read on any thread until the process ends.
    static const auto* allowed =
        new platform::CharacterSet(platform::CharacterSet::urlQueryAllowed().removing(":#[]@!$&'()*+,;="));
    // "a b&c" becomes "a%20b%26c". '%' is escaped too, so text that is already escaped gets
    // escaped twice.
    return platform::percentEncode(text, *allowed);
}

std::string queryStringFromParameters(const Value& parameters) {
    std::string query;
    // A flag, not a test for empty text, so a pair that writes as nothing still counts.
    bool first = true;
    for (const auto& pair : queryPairsForKeyAndValue(Value(), parameters)) {
        if (!first) query += "&";
        query += pair.URLEncodedStringValue();
        first = false;
    }
    return query;
}
