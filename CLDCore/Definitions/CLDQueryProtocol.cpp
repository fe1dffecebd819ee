/*
 * Flattens nested parameters into dotted names and writes them as a form body.
 * CLDQueryStringRequestSerializer merges its additional parameters into a copy of the request's,
 * buildFormattedParams adds "Action" and "Version" and runs a Flattener over the rest, and
 * formBody joins the pairs. The dialect is handed down the whole way and decides the names, the
 * list layout and whether maps are allowed. Unlike the JSON conversion, the walk stops at a
 * failure, and serialize then leaves the body unset.
 */
#include "CLDCore/Definitions/CLDQueryProtocol.h"

#include "CLDCore/Definitions/CLDSerializationErrors.h"
#include "CLDCore/Definitions/CLDWireValues.h"
#include "CLDCore/Definitions/CLDXMLRequestSerializer.h"
#include "CLDCore/Utility/CLDDateExtensions.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "CLDCore/Utility/CLDStringExtensions.h"
#include "platform/security/Base64.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

using platform::Value;

namespace {

// Writes one entry per leaf, with the path to it as the key. Without wire names, {"Filter":
// {"Names": ["a", "b"]}} gives "Filter.Names.member.1" and "Filter.Names.member.2" in the Query
// dialect, and "Filter.Names.1" and "Filter.Names.2" in Compute. The output dictionary is held by
// reference and must outlive the object.
class Flattener {
public:
    Flattener(CLDQueryDialect dialect, Value& out, platform::ErrorPtr* error) : dialect_(dialect), out_(out), error_(error) {}

    // The prefix is either empty or ends in a dot. False means the walk stopped early, and entries
    // written before that stay in the output.
    bool structure(const Value& values, const CLDJSONDictionary& rules, const std::string& prefix) {
        const CLDJSONDictionary members = rules.rule("members");
        for (const auto& [key, value] : *values.asDictionary()) {
            const std::string name = key.stringOr();
            const CLDJSONDictionary member = members.rule(name);
            // Parameters the shape does not list are skipped without an error.
            if (member.empty() || value.isNil()) continue;
            if (!this->member(value, member, prefix + CLDQueryParamBuilder::queryName(member, name, dialect_))) return false;
        }
        return true;
    }

private:
    bool fail(int64_t code, const std::string& message) {
        if (error_)
            *error_ = cld_serializationError(
                dialect_ == CLDQueryDialect::Compute ? CLDComputeParamBuilderErrorDomain : CLDQueryParamBuilderErrorDomain, code, message);
        return false;
    }
    // Looks at the shared slot, so an error already there when the walk starts would count as a
    // failure of the walk. The slot has to be empty at the start.
    bool failed() const { return error_ && *error_; }

    // The name is the finished key for this value; containers extend it before they recurse.
    bool member(const Value& value, const CLDJSONDictionary& rules, const std::string& name) {
        const std::string type = rules.stringForKey("type");
        if (type == "structure") {
            if (value.isDictionary()) structure(value, rules, name + ".");
            return !failed();
        }
        // A value of the wrong kind for a list or map is left out without an error, and so is an
        // empty list, which writes no entry.
        if (type == "list") return value.isArray() ? list(value, rules, name) : true;
        if (type == "map") {
            // Refused by type alone, before the value is looked at.
            if (dialect_ == CLDQueryDialect::Compute) return fail(CLDQueryParamBuilderMapNotSupported, "serialize map type value has not been implemented yet");
            return value.isDictionary() ? map(value, rules, name) : true;
        }
        if (type == "timestamp") {
            const auto date = cld_dateFromWireValue(value);
            std::string text;
            if (date && rules.stringForKey("timestampFormat") == "unixTimestamp") {
                char buffer[64];
                // Whole seconds only, rounded rather than cut: 1.6 gives "2".
                std::snprintf(buffer, sizeof buffer, "%.0f", date->timeIntervalSince1970());
                text = buffer;
            } else if (date) {
                text = cld_stringValue(*date, "yyyy-MM-dd'T'HH:mm:ss'Z'");
            }
            // A value that is no date still writes its key, with empty text.
            out_.set(name, text);
            return true;
        }
        if (type == "blob") {
            // Text counts as the plain content of the blob and is encoded here, so it must not be
            // base64 already.
            const Value bytes = value.isString() ? Value(platform::dataFromString(*value.asString())) : value;
            if (!bytes.isData()) return fail(CLDQueryParamBuilderInvalidBlob, "'blob' value should be a NSData type.");
            out_.set(name, platform::Base64::encode(*bytes.asData()));
            return true;
        }
        if (type == "boolean") {
            out_.set(name, value.boolValue() ? "true" : "false");
            return true;
        }
        // Kept as it is; pairText turns it into text when the body is written.
        out_.set(name, value);
        return true;
    }

    bool list(const Value& values, const CLDJSONDictionary& rules, std::string prefix) {
        const CLDJSONDictionary element = rules.rule("member");
        if (dialect_ == CLDQueryDialect::Query) {
            if (rules.boolForKey("flattened")) {
                // The empty default makes it possible to tell an element with no wire name, in
                // which case the list's own name stays.
                const std::string elementName = CLDQueryParamBuilder::queryName(element, {}, dialect_);
                if (!elementName.empty()) {
                    const size_t dot = prefix.rfind('.');
                    // The element's name replaces the last part of the path: "Filter.Names" with
                    // the element name "Name" becomes "Filter.Name", and its first entry
                    // "Filter.Name.1". A path without a dot is replaced whole.
                    prefix = (dot == std::string::npos ? std::string() : prefix.substr(0, dot + 1)) + elementName;
                }
            } else {
                prefix += ".member";
            }
        }
        size_t index = 0;
        // Numbering starts at 1, since the index is raised before it is used.
        for (const auto& value : *values.asArray())
            if (!member(value, element, prefix + "." + std::to_string(++index)) || failed()) return false;
        return true;
    }

    bool map(const Value& values, const CLDJSONDictionary& rules, std::string prefix) {
        if (!rules.boolForKey("flattened")) prefix += ".entry";
        std::vector<Value> keys;
        for (const auto& [key, value] : *values.asDictionary()) keys.push_back(key);
        // Entry numbers follow this order, so it must not depend on how the dictionary stores its
        // keys. Case is ignored first and decides only between otherwise equal keys: "b", "a", "A"
        // are sent as "A", "a", "b".
        std::stable_sort(keys.begin(), keys.end(), [](const Value& a, const Value& b) {
            const std::string x = a.stringOr(a.description()), y = b.stringOr(b.description());
            const auto folded = [](const std::string& s) {
                std::string f = s;
                std::transform(f.begin(), f.end(), f.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                return f;
            };
            const std::string fx = folded(x), fy = folded(y);
            return fx != fy ? fx < fy : x < y;
        });
        const CLDJSONDictionary keyRules = rules.rule("key"), valueRules = rules.rule("value");
        const std::string keyName = CLDQueryParamBuilder::queryName(keyRules, "key", dialect_);
        const std::string valueName = CLDQueryParamBuilder::queryName(valueRules, "value", dialect_);
        size_t index = 0;
        for (const auto& key : keys) {
            // A map "Tags" with one pair becomes "Tags.entry.1.key" and "Tags.entry.1.value", or
            // "Tags.1.key" and "Tags.1.value" when flattened. Key and value share the number,
            // which is what pairs them.
            const std::string entry = prefix + "." + std::to_string(++index) + ".";
            if (!member(key, keyRules, entry + keyName) || failed()) return false;
            if (!member(values[key], valueRules, entry + valueName) || failed()) return false;
        }
        return true;
    }

    CLDQueryDialect dialect_;
    Value& out_;
    platform::ErrorPtr* error_;
};

// Values other than text and numbers are logged and sent as their description, so the pair is not
// dropped.
std::string pairText(const std::string& key, const Value& value) {
    if (value.isString()) return *value.asString();
    if (value.isNumber()) return cld_decimalText(value);
    CLDLog(CLDLogLevelError, "key[%s] is invalid.", key.c_str());
    return value.description();
}

// A nested dictionary adds its pairs under their own keys, without the outer name in front.
void writePairs(const Value& flat, std::string& body) {
    for (const auto& [key, value] : *flat.asDictionary()) {
        const std::string name = key.stringOr();
        if (value.isDictionary()) {
            writePairs(value, body);
            continue;
        }
        // The test is on the shared body, so the separator is also right across nested calls.
        if (!body.empty()) body += "&";
        body += cld_stringWithURLEncoding(name) + "=" + cld_stringWithURLEncoding(pairText(name, value));
    }
}

} // namespace

std::string CLDComputeParamBuilder::upperCaseFirstChar(const std::string& text) {
    if (text.empty()) return text;
    std::string upper = text;
    // The cast is needed because toupper is undefined for negative char values. "instanceId"
    // becomes "InstanceId".
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    return upper;
}

// In Compute a "queryName" is used exactly as given, and only a "locationName" gets its first
// letter raised. In Query the "locationName" is used unchanged.
std::string CLDQueryParamBuilder::queryName(const CLDJSONDictionary& rules, const std::string& defaultName, CLDQueryDialect dialect) {
    if (dialect == CLDQueryDialect::Compute) {
        if (const std::string name = rules.stringForKey("queryName"); !name.empty()) return name;
        if (const std::string name = rules.stringForKey("locationName"); !name.empty()) return CLDComputeParamBuilder::upperCaseFirstChar(name);
        return defaultName;
    }
    const std::string name = rules.stringForKey("locationName");
    return name.empty() ? defaultName : name;
}

Value CLDQueryParamBuilder::buildFormattedParams(const Value& parameters, const std::string& actionName, const Value& definition,
                                                 platform::ErrorPtr* error, CLDQueryDialect dialect) {
    const char* domain = dialect == CLDQueryDialect::Compute ? CLDComputeParamBuilderErrorDomain : CLDQueryParamBuilderErrorDomain;
    Value flat = Value::makeDictionary();
    if (actionName.empty()) {
        CLDLog(CLDLogLevelError, "actionName is nil!");
        if (error) *error = cld_serializationError(domain, CLDQueryParamBuilderInvalidParameter, "actionName is nil");
        return {};
    }
    flat.set("Action", cld_stringWithURLEncoding(actionName));
    // A missing version is only logged, and the request goes out without one.
    if (const Value version = definition["metadata"]["apiVersion"]; version.isString())
        flat.set("Version", cld_stringWithURLEncoding(*version.asString()));
    else
        CLDLog(CLDLogLevelError, "can not find apiVersion keyword in definition file!");
    // Returning here lets an action without parameters work even when the definition has no shapes
    // or input rule for it.
    if (!parameters.isDictionary() || parameters.count() == 0) return flat;
    const Value shapes = definition["shapes"];
    const Value input = definition["operations"][actionName]["input"];
    if (!shapes.isDictionary() || shapes.count() == 0) {
        if (error) *error = cld_serializationError(domain, CLDQueryParamBuilderDefinitionFileIsEmpty, "JSON definition File is empty or can not be found");
        return {};
    }
    if (!input.isDictionary() || input.count() == 0) {
        if (error) *error = cld_serializationError(domain, CLDQueryParamBuilderInvalidParameter, "Invalid argument: actionRule is Empty");
        return {};
    }
    // The result is not tested: after a failure the partly filled dictionary is returned, so the
    // caller must check the error before using it.
    Flattener(dialect, flat, error).structure(parameters, CLDJSONDictionary(input, shapes), "");
    return flat;
}

std::string CLDQueryParamBuilder::formBody(const Value& flatParameters) {
    std::string body;
    if (flatParameters.isDictionary()) writePairs(flatParameters, body);
    return body;
}

CLDQueryStringRequestSerializer::CLDQueryStringRequestSerializer(Value definition, std::string actionName, CLDQueryDialect dialect)
    : definition_(std::move(definition)), actionName_(std::move(actionName)), dialect_(dialect) {
    if (!definition_.isDictionary()) CLDLog(CLDLogLevelError, "serviceDefinitionJSON of is nil.");
}

CLDTaskPtr CLDQueryStringRequestSerializer::validateRequest(const CLDMutableURLRequestPtr&) {
    return CLDTask::taskWithResult({});
}

CLDTaskPtr CLDQueryStringRequestSerializer::serializeRequest(const CLDMutableURLRequestPtr& request, const CLDHeaderDictionary& headers,
                                                             const Value& parameters) {
    if (platform::ErrorPtr error = serialize(*request, headers, parameters)) return CLDTask::taskWithError(error);
    return CLDTask::taskWithResult({});
}

platform::ErrorPtr CLDQueryStringRequestSerializer::serialize(platform::URLRequest& request, const CLDHeaderDictionary& headers,
                                                              const Value& parameters) const {
    request.setCachePolicy(platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    // A deep copy, because the additional parameters are set into it and the caller's dictionary
    // must not change. On equal keys the additional ones win.
    Value merged = parameters.isDictionary() ? parameters.deepCopy() : Value::makeDictionary();
    if (additionalParameters_.isDictionary())
        for (const auto& [key, value] : *additionalParameters_.asDictionary()) merged.set(key, value);
    platform::ErrorPtr error;
    const Value flat = CLDQueryParamBuilder::buildFormattedParams(merged, actionName_, definition_, &error, dialect_);
    // Leaves before the body and headers are touched; only the cache policy has been set by then.
    if (error) return error;
    const std::string body = CLDQueryParamBuilder::formBody(flat);
    if (!body.empty()) request.setHTTPBody(platform::dataFromString(body));
    for (const auto& [name, value] : headers) request.setValue(value, name);
    // Tested after the caller's headers are in, so a content type passed by the caller is kept.
    if (!request.valueForHTTPHeaderField("Content-Type"))
        request.setValue("application/x-www-form-urlencoded; charset=utf-8", "Content-Type");
    cld_validateHTTPMethodAndBody(request);
    return nullptr;
}
