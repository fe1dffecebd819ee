/*
 * Assembles a container resource whose parts refer to one another by index. Each adding method
 * appends to the resource and returns the new entry's index, which the caller passes on: values go
 * into properties and templates, predicates, tags and macros into rules. Strings, function ids,
 * macro references, keys and properties are looked up first, so equal ones share an index. The
 * free functions at the end use the builder to make small resources whose evaluation runs deep or
 * grows large.
 */
#pragma once
// Builds container resources in code, for containers too large or too regular
// to write out as text: values, keys and properties are added once and named
// by their index, as the container format does. Below it, the hostile shapes
// the tests load.

#include "serving.pb.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class ResourceBuilder {
public:
    using Properties = std::vector<std::pair<std::string, int32_t>>; // key, value index

    int32_t string(const std::string& text) {
        return remembered(strings_, text, [&](tagp::TAGPValue& value) {
            value.set_type(tagp::TAGPValue::String);
            value.set_string(text);
        });
    }
    int32_t functionId(const std::string& id) {
        return remembered(functions_, id, [&](tagp::TAGPValue& value) {
            value.set_type(tagp::TAGPValue::FunctionId);
            value.set_function_id(id);
        });
    }
    int32_t macroReference(const std::string& name) {
        // Resolved before the reference is added. If the name were added while the reference is
        // being filled in, last() would give the index of the name instead.
        const int32_t nameIndex = string(name);
        return remembered(references_, name, [&](tagp::TAGPValue& value) {
            value.set_type(tagp::TAGPValue::MacroReference);
            value.set_contains_references(true);
            // The reference stores the index of its name, not the text, so the macro it names may
            // be added later or not at all.
            value.MutableExtension(tagp::TAGPServingValue::ext)->set_macro_name_reference(nameIndex);
        });
    }
    // Makes a new value at each call, even for equal tokens. The tokens are indexes of values and
    // are not checked here.
    int32_t templateOf(const std::vector<int32_t>& tokens) {
        auto& value = add();
        value.set_type(tagp::TAGPValue::Template);
        value.set_contains_references(true);
        for (int32_t token : tokens) value.MutableExtension(tagp::TAGPServingValue::ext)->add_template_token(token);
        return last();
    }

    // A macro call named `name` running `function` with the given properties.
    int32_t macro(const std::string& name, const std::string& function, const Properties& properties) {
        *resource_.add_macro() = call(function, properties, name);
        return resource_.macro_size() - 1;
    }
    int32_t tag(const std::string& function, const Properties& properties) {
        *resource_.add_tag() = call(function, properties, "");
        return resource_.tag_size() - 1;
    }
    int32_t predicate(const std::string& function, const Properties& properties) {
        *resource_.add_predicate() = call(function, properties, "");
        return resource_.predicate_size() - 1;
    }
    // Takes indexes returned by predicate() and tag(). They are written as given, without a range
    // check.
    void rule(const std::vector<int32_t>& positive, const std::vector<int32_t>& negative, int32_t addTag) {
        auto& rule = *resource_.add_rule();
        for (int32_t index : positive) rule.add_positive_predicate(index);
        for (int32_t index : negative) rule.add_negative_predicate(index);
        rule.add_add_tag(addTag);
    }
    void ruleAddingMacro(const std::vector<int32_t>& positive, int32_t addMacro) {
        auto& rule = *resource_.add_rule();
        for (int32_t index : positive) rule.add_positive_predicate(index);
        rule.add_add_macro(addMacro);
    }
    // Not remembered, so two calls with the same flag give two values.
    int32_t boolean(bool flag) {
        auto& value = add();
        value.set_type(tagp::TAGPValue::Boolean);
        value.set_boolean(flag);
        return last();
    }

    // The reference points into the builder, so a caller that outlives the builder must copy the
    // resource, as the functions below do by returning it by value.
    const tagp::TAGPResource& resource() {
        resource_.set_version("1");
        return resource_;
    }

private:
    tagp::TAGPValue& add() { return *resource_.add_value(); }
    int32_t last() const { return resource_.value_size() - 1; }

    // Returns the index already known for the key, or adds a value, lets `fill` set it and notes
    // its index. `fill` must not add values itself, since last() is read after it. Each kind has
    // its own map, so the text "m1" and the reference to m1 stay apart.
    template <class Fill> int32_t remembered(std::map<std::string, int32_t>& seen, const std::string& key, Fill fill) {
        if (auto found = seen.find(key); found != seen.end()) return found->second;
        fill(add());
        return seen[key] = last();
    }

    int32_t key(const std::string& name) {
        if (auto found = keys_.find(name); found != keys_.end()) return found->second;
        resource_.add_key(name);
        return keys_[name] = resource_.key_size() - 1;
    }
    // Reuses the property when both key and value index match: the "function" property for "_c" is
    // stored once, however many macros run "_c".
    int32_t property(const std::string& keyName, int32_t value) {
        const std::pair<int32_t, int32_t> wanted{key(keyName), value};
        if (auto found = properties_.find(wanted); found != properties_.end()) return found->second;
        auto& property = *resource_.add_property();
        property.set_key(wanted.first);
        property.set_value(wanted.second);
        return properties_[wanted] = resource_.property_size() - 1;
    }
    tagp::TAGPFunctionCall call(const std::string& function, const Properties& properties, const std::string& name) {
        tagp::TAGPFunctionCall call;
        // The field is set to 0 for every call; the function is named by the "function" property
        // instead.
        call.set_function(0);
        call.add_property(property("function", functionId(function)));
        // An empty name adds no instance_name property, which is how tags, predicates and unnamed
        // macros are made.
        if (!name.empty()) call.add_property(property("instance_name", string(name)));
        for (const auto& [keyName, value] : properties) call.add_property(property(keyName, value));
        return call;
    }

    tagp::TAGPResource resource_;
    std::map<std::string, int32_t> strings_, functions_, references_, keys_;
    std::map<std::pair<int32_t, int32_t>, int32_t> properties_;
};

inline std::string numbered(const char* prefix, size_t index) { return prefix + std::to_string(index); }

// m0 = {{m1}}, ..., m(n-1) = {{mn}}, mn = "end": evaluating m0 goes n references deep.
inline tagp::TAGPResource macroChain(size_t references) {
    ResourceBuilder builder;
    // Links forward by name, so m(i+1) need not exist yet. With 2 references the macros are m0, m1
    // and m2, and m2 holds "end".
    for (size_t i = 0; i < references; ++i)
        builder.macro(numbered("m", i), "_c", {{"value", builder.macroReference(numbered("m", i + 1))}});
    builder.macro(numbered("m", references), "_c", {{"value", builder.string("end")}});
    return builder.resource();
}

// m0 = "{{m1}}{{m1}}", ...: mn = `leaf`, so m0 is 2^n leaves long.
inline tagp::TAGPResource doublingChain(size_t levels, const std::string& leaf) {
    ResourceBuilder builder;
    // Each level doubles the text but adds one macro: 3 levels make 4 macros, while m0 evaluates
    // to 8 copies of the leaf.
    for (size_t i = 0; i < levels; ++i) {
        const int32_t next = builder.macroReference(numbered("m", i + 1));
        builder.macro(numbered("m", i), "_c", {{"value", builder.templateOf({next, next})}});
    }
    builder.macro(numbered("m", levels), "_c", {{"value", builder.string(leaf)}});
    return builder.resource();
}

