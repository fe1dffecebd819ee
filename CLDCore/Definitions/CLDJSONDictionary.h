#pragma once
// A read-only view over one rule of a service-definition document: an
// operation's "input" or "output" entry, a structure member, a list's
// "member", a map's "key" or "value", or a shape itself. A rule may name a
// shape ({"shape": "ObjectKey", "location": "uri"}); the view makes that
// reference invisible. Looking a key up finds it, in this order, on the rule
// itself, in the rule's "metadata" entry, on the named shape, or in the named
// shape's "metadata" entry; only that one reference is followed per lookup.
// Dictionaries found by a lookup come back as views over the same shape
// table, so chains such as rule("members").rule("Key")["type"] resolve.
//
// count() and keys() are those of the rule's own entries only: a view over
// {"shape": "X"} has one key even though it answers "type" from shape X.
//
// Views share the parsed document, which is never changed once loaded, so a
// view is cheap to copy and may be read from any thread.

#include "platform/foundation/Value.h"

#include <cstddef>
#include <string>
#include <vector>

class CLDJSONDictionary {
public:
    // An empty view: every lookup gives nil.
    CLDJSONDictionary() = default;
    // A view over `rule` resolving shape names in `shapes` (the document's
    // "shapes" table). A rule that is not a dictionary makes an empty view.
    CLDJSONDictionary(platform::Value rule, platform::Value shapes);

    // The resolved value of the key, or nil.
    platform::Value objectForKey(const std::string& key) const;
    platform::Value operator[](const std::string& key) const { return objectForKey(key); }
    // The resolved value as a view; an empty view when it is not a dictionary.
    CLDJSONDictionary rule(const std::string& key) const;
    // A dictionary value wrapped as a view over the same shape table.
    CLDJSONDictionary parseResult(const platform::Value& value) const;

    // The rule's own entries.
    size_t count() const;
    bool empty() const { return count() == 0; }
    std::vector<std::string> keys() const;

    // A text entry, or `fallback` when the key resolves to something else.
    std::string stringForKey(const std::string& key, std::string fallback = {}) const;
    // True only for the boolean (or number) true.
    bool boolForKey(const std::string& key) const;

    const platform::Value& embeddedDictionary() const { return rule_; }
    const platform::Value& JSONDefinitionRule() const { return shapes_; }

private:
    platform::Value rule_;
    platform::Value shapes_;
};
