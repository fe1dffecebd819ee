/*
 * Walks a family of model classes and holds each one against the shape it stands for, in two
 * passes: checkClass compares declarations, then checkRoundTrip fills an instance, serializes it
 * and reads it back. Both passes look members up through memberRule and sort them with kindOf, so
 * one classification decides the expected encoding, the sample value and the expected wire form.
 * filledModel and sampleValue call each other to build nested models, with a depth count to end
 * the recursion. Failures go to gtest, while the returned report carries only counts.
 */
#pragma once
// Checks a generated model family against its service-definition document:
// every class mirrors its structure shape (one property per member, key paths
// equal to the member names, the property kind and transformer that the
// member's type calls for), and every class survives the trip to its wire
// dictionary and back with every property set. Returns what it counted, so
// suites can compare the totals with the figures the service promises.

#include "CLDCore/Definitions/CLDJSONDictionary.h"
#include "CLDCore/Serialization/CLDMapJSONAdapter.h"
#include "CLDCore/Serialization/CLDModelFamily.h"
#include "platform/foundation/Data.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// The last four counts take in only properties that have a transformer, so a nested model, array,
// date or enumeration declared without one lowers its total as well as failing its check.
struct ModelFamilyReport {
    size_t classes = 0;
    size_t properties = 0;
    size_t nested = 0;
    size_t arrays = 0;
    size_t dates = 0;
    size_t enumerations = 0;
};

class ModelFamilyCheck {
public:
    // The family is kept by reference and must outlive this object. The shape index is built here
    // because nested members name their target by shape, not by class; if two entries share a
    // shape name, the later one wins.
    ModelFamilyCheck(const std::vector<CLDModelFamilyMember>& family, const platform::Value& document)
        : family_(family), shapes_(document["shapes"]) {
        for (const auto& member : family)
            classOfShape_[std::string(member.shapeName)] = &member.modelClass();
    }

    // The class that mirrors a shape, or null.
    const CLDModelClass* classOfShape(const std::string& shape) const {
        auto found = classOfShape_.find(shape);
        return found == classOfShape_.end() ? nullptr : found->second;
    }

    // The view over a shape's member, by member name.
    CLDJSONDictionary memberRule(const std::string& shape, const std::string& member) const {
        return CLDJSONDictionary(shapes_[shape], shapes_).rule("members").rule(member);
    }

    ModelFamilyReport checkEveryClass() const {
        ModelFamilyReport report;
        for (const auto& member : family_) {
            const CLDModelClass& modelClass = member.modelClass();
            const std::string shape(member.shapeName);
            SCOPED_TRACE(modelClass.name());
            ++report.classes;
            EXPECT_EQ(shapes_[shape]["type"], platform::Value("structure"));
            // A fatal assertion in here returns from checkClass alone, so the round trip still
            // runs for the same class and the loop goes on to the next.
            checkClass(modelClass, shape, report);
            checkRoundTrip(modelClass, shape);
        }
        return report;
    }

    // A model of the class with every property set (nested models to a depth of two).
    CLDMapModelPtr filledModel(const CLDModelClass& modelClass, const std::string& shape, int depth = 0) const {
        auto model = modelClass.makeInstance();
        const platform::Value keyPaths = modelClass.JSONKeyPathsByPropertyKey();
        for (const auto& property : modelClass.declaredProperties()) {
            const std::string member = keyPaths[property.name].stringOr();
            platform::Value value = sampleValue(memberRule(shape, member), depth);
            // A nil sample leaves the property unset. This is how nesting ends: structures inside
            // a model built at depth 2 get no value, so shapes that refer to themselves do not
            // recurse for ever.
            if (!value.isNil())
                model->setValueForKey(value, property.name);
        }
        return model;
    }

private:
    // The kind of a member's value: "structure", "list structure", "list", "enum",
    // "timestamp", "string", "number", "blob" or "map".
    static std::string kindOf(const CLDJSONDictionary& rule) {
        const std::string type = rule.stringForKey("type");
        // Lists of structures are kept apart from plain lists because their elements are models
        // and need a transformer; plain lists must have none.
        if (type == "list")
            return rule.rule("member")["type"] == platform::Value("structure") ? "list structure" : "list";
        if (type == "string")
            return rule["enum"].isArray() ? "enum" : "string";
        if (type == "integer" || type == "long" || type == "boolean")
            return "number";
        // Other types pass through under their own names. One with no entry in the encodings
        // table, such as "double", fails the assertion in checkClass and is reported by
        // sampleValue.
        return type;
    }

    void checkClass(const CLDModelClass& modelClass, const std::string& shape, ModelFamilyReport& report) const {
        const platform::Value keyPaths = modelClass.JSONKeyPathsByPropertyKey();
        std::set<std::string> wire;
        for (const auto& property : modelClass.declaredProperties()) {
            ++report.properties;
            const platform::Value path = keyPaths[property.name];
            // Fatal because the path is dereferenced next. Stopping here also skips the class's
            // remaining properties and the closing comparison of member names.
            ASSERT_TRUE(path.isString()) << property.name;
            wire.insert(*path.asString());
            const CLDJSONDictionary rule = memberRule(shape, *path.asString());
            const std::string kind = kindOf(rule);
            const bool transformed = modelClass.JSONTransformerForKey(property.name) != nullptr;
            SCOPED_TRACE(property.name + " (" + kind + ")");
            if (kind == "structure") {
                const CLDModelClass* nested = classOfShape(rule.stringForKey("shape"));
                ASSERT_NE(nested, nullptr);
                EXPECT_EQ(property.typeEncoding, "@\"" + nested->name() + "\"");
                // Adds 1 or 0 from the bool; the missing transformer itself is reported at the end
                // of the loop body.
                report.nested += transformed;
            } else if (kind == "list structure") {
                EXPECT_EQ(property.typeEncoding, "@\"Array\"");
                report.arrays += transformed;
            } else if (kind == "enum") {
                // "q" is the Objective-C encoding of a 64-bit integer: enumerations are held as
                // numbers in the model and as strings on the wire.
                EXPECT_EQ(property.typeEncoding, "q");
                report.enumerations += transformed;
            } else if (kind == "timestamp") {
                EXPECT_EQ(property.typeEncoding, "@\"Date\"");
                report.dates += transformed;
            } else {
                const std::map<std::string, std::string> encodings = {
                    {"string", "@\"String\""}, {"number", "@\"Number\""}, {"list", "@\"Array\""},
                    {"map", "@\"Dictionary\""}, {"blob", "@"}};
                // Must be fatal: at() below would throw for a kind that is not in the table.
                ASSERT_TRUE(encodings.count(kind));
                EXPECT_EQ(property.typeEncoding, encodings.at(kind));
                EXPECT_FALSE(transformed);
                // Skips the check after the branches, which demands a transformer; these kinds
                // must not have one.
                continue;
            }
            EXPECT_TRUE(transformed);
        }
        std::set<std::string> members;
        for (const auto& name : CLDJSONDictionary(shapes_[shape], shapes_).rule("members").keys())
            members.insert(name);
        // Comparing whole sets catches both a member without a property and a property whose path
        // names no member.
        EXPECT_EQ(wire, members);
    }

    void checkRoundTrip(const CLDModelClass& modelClass, const std::string& shape) const {
        auto model = filledModel(modelClass, shape);
        const platform::Value wire = CLDMapJSONAdapter::JSONDictionaryFromModel(model);
        std::set<std::string> keys;
        for (const auto& [key, value] : *wire.asDictionary()) {
            keys.insert(key.stringOr());
            const CLDJSONDictionary rule = memberRule(shape, key.stringOr());
            const std::string kind = kindOf(rule);
            if (kind == "enum" || kind == "timestamp") {
                EXPECT_TRUE(value.isString()) << key << " = " << value;
            }
            if (kind == "enum") {
                // Enumeration numbers count from 1 in the order of the document's list. With three
                // values sampleValue sets 3, and the wire must hold the third string, at(2).
                EXPECT_EQ(value, rule["enum"].at(rule["enum"].count() - 1)) << key;
            }
            if (kind == "structure") {
                EXPECT_TRUE(value.isDictionary()) << key;
            }
        }
        // The keys are distinct, so a property left out of the wire dictionary, or two written
        // under one key, makes this fall short.
        EXPECT_EQ(keys.size(), modelClass.declaredProperties().size());
        platform::ErrorPtr error;
        auto back = CLDMapJSONAdapter::modelOfClass(modelClass, wire, &error);
        ASSERT_TRUE(back) << (error ? error->description() : "no error");
        EXPECT_TRUE(back->isEqual(*model)) << model->description() << "\n" << back->description();
    }

    platform::Value sampleValue(const CLDJSONDictionary& rule, int depth) const {
        const std::string kind = kindOf(rule);
        if (kind == "structure" || kind == "list structure") {
            const std::string shape = kind == "structure" ? rule.stringForKey("shape")
                                                          : rule.rule("member").stringForKey("shape");
            const CLDModelClass* nested = classOfShape(shape);
            // The top model is built at depth 0, its nested models at 1 and theirs at 2, where
            // this stops. A shape with no class in the family also gives nil.
            if (!nested || depth >= 2)
                return {};
            platform::Value model(filledModel(*nested, shape, depth + 1));
            // A list of structures gets a single element, enough to take the array's transformer
            // both ways.
            return kind == "structure" ? model : platform::Value::makeArray({model});
        }
        if (kind == "enum")
            return platform::Value(static_cast<int64_t>(rule["enum"].count()));
        if (kind == "timestamp")
            return platform::Value(platform::Date::fromUnixTime(1700000000));
        if (kind == "string")
            return platform::Value("text with / and space");
        if (kind == "number")
            return platform::Value(7);
        if (kind == "list")
            return platform::Value::makeArray({"first", "second"});
        if (kind == "map")
            return platform::Value::makeDictionary({{"colour", "blue"}});
        if (kind == "blob")
            return platform::Value(platform::dataFromString("raw bytes"));
        ADD_FAILURE() << "unexpected member kind " << kind;
        return {};
    }

    const std::vector<CLDModelFamilyMember>& family_;
    platform::Value shapes_;
    // Points at the classes that modelClass() returned by reference; nothing here owns them, so
    // they must stay alive as long as this object.
    std::map<std::string, const CLDModelClass*> classOfShape_;
};

} // namespace testsupport
