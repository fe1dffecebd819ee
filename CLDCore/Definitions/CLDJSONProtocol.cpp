/*
 * Converts between parameter dictionaries and JSON by walking a value and its rules side by side.
 * Outgoing, jsonDataForDictionary gets a value tree from buildJSONDictionary, which recurses
 * through serializeMember, and then writes it as text or hands over raw bytes. Incoming,
 * dictionaryForJsonData reads the text first, decides by status and payload how much of it to
 * convert, and recurses through the parser's own serializeMember. Nothing is kept between calls,
 * and failures show only in the error slot, so a caller has to look there even when a value comes
 * back.
 */
#include "CLDCore/Definitions/CLDJSONProtocol.h"

#include "CLDCore/Definitions/CLDSerializationErrors.h"
#include "CLDCore/Definitions/CLDWireValues.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "platform/foundation/JSON.h"
#include "platform/security/Base64.h"

using platform::Value;

namespace {

// Each call overwrites the slot, so after several bad values it holds the last failure. The
// conversions ignore the false result and put an empty value of the expected kind in place of the
// bad one.
bool failJSON(const char* domain, int64_t code, const std::string& message, platform::ErrorPtr* error) {
    if (error) *error = cld_serializationError(domain, code, message);
    return false;
}

// A missing entry and one of the wrong type both count as empty.
bool isEmptyTable(const Value& value) {
    return !value.isDictionary() || value.count() == 0;
}

// Seconds since 1970 of a timestamp value (0 for anything that is no date).
Value timestampNumber(const Value& value) {
    const auto date = cld_dateFromWireValue(value);
    return Value(date ? date->timeIntervalSince1970() : 0.0);
}

// The values must already be known to be a dictionary, because asDictionary() is dereferenced
// without a test.
Value buildStructure(const CLDJSONDictionary& rules, const Value& values, platform::ErrorPtr* error) {
    Value out = Value::makeDictionary();
    const CLDJSONDictionary members = rules.rule("members");
    for (const auto& [key, value] : *values.asDictionary()) {
        const std::string name = key.stringOr();
        const CLDJSONDictionary member = members.rule(name);
        // The location lookup also sees a "location" set on the member's shape. With members
        // {"Key": {"location": "uri"}, "Size": {"type": "integer", "locationName": "size"}}, the
        // values {"Key": "a", "Size": 3, "Other": 1} give {"size": 3}.
        if (member.empty() || value.isNil() || member["location"].hasValue()) continue;
        out.set(member.stringForKey("locationName", name), CLDJSONBuilder::serializeMember(member, value, false, error));
    }
    return out;
}

} // namespace

std::optional<platform::Data> CLDJSONBuilder::jsonDataForDictionary(const Value& parameters, const std::string& actionName,
                                                                    const Value& definition, platform::ErrorPtr* error) {
    Value built = buildJSONDictionary(parameters, actionName, definition, error);
    // Having no parameters gives nil without an error, and the body becomes "{}". A missing input
    // rule takes the same path with the error set, so data and an error can come back together.
    if (built.isNil()) built = Value::makeDictionary();
    if (built.isData()) return *built.asData();
    if (platform::JSON::isValidObject(built)) return platform::JSON::write(built, 0, error);
    failJSON(CLDJSONBuilderErrorDomain, CLDJSONBuilderInvalidParameter,
         "serialized object is neither a valid json Object nor NSData object: " + built.description(), error);
    return std::nullopt;
}

Value CLDJSONBuilder::buildJSONDictionary(const Value& parameters, const std::string& actionName, const Value& definition,
                                          platform::ErrorPtr* error) {
    // Tested before the definition, so an operation called without parameters needs neither shapes
    // nor an input rule.
    if (!parameters.isDictionary() || parameters.count() == 0) return {};
    const Value input = definition["operations"][actionName]["input"];
    const Value shapes = definition["shapes"];
    // Without shapes no reference can be resolved. This case is only logged: the parameters go on
    // unconverted and the error slot stays as it was.
    if (isEmptyTable(shapes)) {
        CLDLog(CLDLogLevelError, "JSON definition File is empty or can not be found, will return un-serialized dictionary");
        return parameters;
    }
    if (isEmptyTable(input)) {
        failJSON(CLDJSONBuilderErrorDomain, CLDJSONBuilderActionRuleIsEmpty, "Invalid argument: actionRule is Empty", error);
        return {};
    }
    return serializeMember(CLDJSONDictionary(input, shapes), parameters, false, error);
}

Value CLDJSONBuilder::serializeMember(const CLDJSONDictionary& rules, const Value& value, bool isPayloadType, platform::ErrorPtr* error) {
    const std::string payload = rules.stringForKey("payload");
    // A payload member that is present becomes the whole body, and its sibling members are not
    // written. When it is absent, the structure is converted by its type like any other.
    if (!payload.empty() && value.isDictionary() && value.contains(payload))
        return serializeMember(rules.rule("members").rule(payload), value[payload], true, error);
    const std::string type = rules.stringForKey("type");
    if (type == "structure" || type == "map") {
        if (!value.isDictionary()) {
            // Null stands for an empty structure or map and is no error; other kinds of value are
            // reported, and the walk still gets a dictionary to go on with.
            if (!value.isNull())
                failJSON(CLDJSONBuilderErrorDomain, CLDJSONBuilderInvalidParameter,
                     "a " + type + " input should be a dictionary but got:" + value.description(), error);
            return Value::makeDictionary();
        }
        if (type == "structure") return buildStructure(rules, value, error);
        Value out = Value::makeDictionary();
        const CLDJSONDictionary valueRules = rules.rule("value");
        for (const auto& [key, element] : *value.asDictionary()) out.set(key, serializeMember(valueRules, element, false, error));
        return out;
    }
    if (type == "list") {
        Value out = Value::makeArray();
        if (!value.isArray()) {
            if (!value.isNull())
                failJSON(CLDJSONBuilderErrorDomain, CLDJSONBuilderInvalidParameter, "a list input should be an array but got:" + value.description(),
                     error);
            return out;
        }
        const CLDJSONDictionary member = rules.rule("member");
        for (const auto& element : *value.asArray()) out.append(serializeMember(member, element, false, error));
        return out;
    }
    if (type == "timestamp") return timestampNumber(value);
    if (type == "blob") {
        // Text is taken as the blob's plain content, not as base64: "hi" is sent as "aGk=". Text
        // that is already encoded would be encoded a second time.
        const Value bytes = value.isString() ? Value(platform::dataFromString(*value.asString())) : value;
        if (!bytes.isData()) {
            failJSON(CLDJSONBuilderErrorDomain, CLDJSONBuilderInvalidParameter, "'blob' value should be a NSData type.", error);
            return Value("");
        }
        // The flag is set only by the payload step above and the recursive calls for elements pass
        // false, so a blob inside a structure payload is still base64.
        if (isPayloadType) return bytes;
        return Value(platform::Base64::encode(*bytes.asData()));
    }
    // Strings, numbers and values whose rule has no type pass through unchanged.
    return value;
}

Value CLDJSONParser::dictionaryForJsonData(const std::optional<platform::Data>& data, const platform::HTTPURLResponse& response,
                                           const std::string& actionName, const Value& definition, platform::ErrorPtr* error) {
    if (!data) return Value::makeDictionary();
    // Held back in a local slot because a body that is not JSON is acceptable for a streaming
    // payload, and whether there is one is known only further down.
    platform::ErrorPtr readError;
    // An empty body counts as an empty dictionary and not as a read error. Fragments are allowed
    // because a body may be a bare value such as 5 or "text".
    Value parsed = data->empty() ? Value::makeDictionary() : platform::JSON::read(*data, platform::JSON::kReadingFragmentsAllowed, &readError);
    Value output = definition["operations"][actionName]["output"];
    if (output.isNull()) output = Value();
    const Value shapes = definition["shapes"];
    if (isEmptyTable(shapes)) {
        CLDLog(CLDLogLevelError, "JSON definition File is empty or can not be found, will return un-serialized dictionary");
        if (readError && error) *error = readError;
        return parsed;
    }
    // This has to come before the payload step, or an error answer would be wrapped under the
    // payload member's name and its own fields would be harder to find.
    if (response.statusCode() < 200 || response.statusCode() > 299) {
        if (readError && error) *error = readError;
        return parsed;
    }
    // An operation without an output rule gives an empty view. It has no type, so the parsed value
    // comes back as it was read.
    const CLDJSONDictionary rules(output, shapes);
    const std::string payload = rules.stringForKey("payload");
    if (!payload.empty()) {
        const CLDJSONDictionary member = rules.rule("members").rule(payload);
        // These payloads take the body's bytes as received, whether or not they could be read as
        // JSON.
        if (member["streaming"].hasValue() || member.embeddedDictionary()["shape"] == Value("JsonDocument"))
            return Value::makeDictionary({{payload, Value(*data)}});
        if (readError) {
            if (error) *error = readError;
            return {};
        }
        return Value::makeDictionary({{payload, serializeMember(member, parsed, error)}});
    }
    if (readError) {
        if (error) *error = readError;
        return {};
    }
    return serializeMember(rules, parsed, error);
}

// Scans the members for each key, and the first match wins. With {"Arn": {"locationName": "arn"}},
// the key "arn" gives "Arn". A key without a match is returned as is, so "Arn" is accepted too.
std::string CLDJSONParser::findMemberName(const std::string& key, const CLDJSONDictionary& structureRules) {
    const CLDJSONDictionary members = structureRules.rule("members");
    for (const auto& name : members.keys())
        if (members.rule(name).stringForKey("locationName") == key) return name;
    return key;
}

Value CLDJSONParser::serializeMember(const CLDJSONDictionary& rules, const Value& value, platform::ErrorPtr* error) {
    if (value.isNil()) return {};
    const std::string type = rules.stringForKey("type");
    if (type == "structure" || type == "map") {
        Value out = Value::makeDictionary();
        if (!value.isDictionary()) {
            // Null becomes an empty dictionary without an error, as it does in the builder.
            if (!value.isNull())
                failJSON(CLDJSONParserErrorDomain, CLDJSONParserInvalidParameter,
                     "a " + type + " input should be a dictionary but got:" + value.description(), error);
            return out;
        }
        if (type == "map") {
            const CLDJSONDictionary valueRules = rules.rule("value");
            for (const auto& [key, element] : *value.asDictionary()) out.set(key, serializeMember(valueRules, element, error));
            return out;
        }
        const CLDJSONDictionary members = rules.rule("members");
        for (const auto& [key, element] : *value.asDictionary()) {
            const std::string name = findMemberName(key.stringOr(), rules);
            const CLDJSONDictionary member = members.rule(name);
            // Keys the output shape does not know are dropped here, so a new field in the answer
            // does not reach the result until the definition lists it.
            if (member.empty()) continue;
            out.set(name, serializeMember(member, element, error));
        }
        return out;
    }
    if (type == "list") {
        Value out = Value::makeArray();
        if (!value.isArray()) {
            if (!value.isNull())
                failJSON(CLDJSONParserErrorDomain, CLDJSONParserInvalidParameter, "a list input should be an array but got:" + value.description(),
                     error);
            return out;
        }
        const CLDJSONDictionary member = rules.rule("member");
        for (const auto& element : *value.asArray()) out.append(serializeMember(member, element, error));
        return out;
    }
    if (type == "timestamp") return timestampNumber(value);
    if (type == "blob") {
        if (!value.isString()) {
            failJSON(CLDJSONParserErrorDomain, CLDJSONParserInvalidParameter, "blob value should be NSString type.", error);
            return Value(platform::Data());
        }
        // "aGk=" becomes the two bytes of "hi". Text the decoder rejects is returned as text with
        // no error set, so a reader of a blob member can meet either kind.
        if (auto decoded = platform::Base64::decode(*value.asString())) return Value(platform::Data(decoded->begin(), decoded->end()));
        return value;
    }
    return value;
}
