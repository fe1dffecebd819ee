/*
 * Fills an HTTP request from a service definition and a dictionary of parameters. serialize sets
 * the method, lets constructURIandHeadersAndBody place the members of the input shape, and has
 * CLDXMLBuilder write an XML body if no stream was set. The caller's headers follow, and
 * cld_validateHTTPMethodAndBody has the last word on the body. The URI is appended to the URL the
 * request already holds, so a request has to start from its base URL and be serialized once.
 */
#include "CLDCore/Definitions/CLDXMLRequestSerializer.h"

#include "CLDCore/Definitions/CLDSerializationErrors.h"
#include "CLDCore/Definitions/CLDWireValues.h"
#include "CLDCore/Definitions/CLDXMLBuilder.h"
#include "CLDCore/Utility/CLDDateExtensions.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "CLDCore/Utility/CLDStringExtensions.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/URL.h"

#include <algorithm>
#include <map>
#include <strings.h>
#include <vector>

using platform::Value;

namespace {

// The text a URI, query or header member carries.
std::string placementText(const std::string& type, const std::string& location, const Value& value) {
    // Types with no branch here, such as lists and structures, give empty text. For a URI label
    // that means no value at all.
    if (type == "integer" || type == "long" || type == "float" || type == "double")
        return cld_decimalText(value);
    // The value has to be held as a number; the text "true" gives empty text.
    if (type == "boolean")
        return value.isNumber() ? (value.boolValue() ? "true" : "false") : "";
    if (type == "string")
        return value.stringOr();
    if (type == "timestamp") {
        if (location == "header") {
            // Header dates are HTTP dates, whatever date form the model wrote;
            // a text that is no date goes out as it stands.
            const std::string* text = value.asString();
            auto date = text ? cld_dateFromString(*text) : cld_dateFromWireValue(value);
            if (date)
                return cld_stringValue(*date, CLDRFC822Date1Format);
            return text ? *text : std::string();
        }
        return value.isNumber() ? cld_decimalText(value) : value.stringOr();
    }
    return {};
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again and the loop ends. The searched text must not be empty.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The body stream of a streamed member: a file (which must be there), text or data.
bool setBodyStream(platform::URLRequest& request, const Value& body, platform::ErrorPtr* error) {
    if (auto url = body.as<platform::URL>()) {
        if (!url->isFileURL())
            return true;
        const std::string path = url->path();
        // Looking up the file's attributes makes a missing file fail here, with the error filled
        // in, and not later while the body is being sent.
        if (!platform::FileManager::attributes(path, error))
            return false;
        request.setHTTPBodyStream(platform::BodyStream::withFile(path));
        return true;
    }
    if (const std::string* text = body.asString()) {
        request.setHTTPBodyStream(platform::BodyStream::withData(platform::dataFromString(*text)));
    } else if (const platform::Data* data = body.asData()) {
        request.setHTTPBodyStream(platform::BodyStream::withData(*data));
    }
    // A value of another type sets no stream and is not an error; serialize then goes on to write
    // an XML body.
    return true;
}

bool failValidation(platform::ErrorPtr* error, const char* domain, int64_t code, const std::string& message) {
    if (error)
        *error = cld_serializationError(domain, code, message);
    return false;
}

} // namespace

CLDXMLRequestSerializer::CLDXMLRequestSerializer(Value definition, std::string actionName)
    : definition_(std::move(definition)), actionName_(std::move(actionName)) {
    // A constructor has no way to return an error, so it only logs; serialize reports the problem
    // on each request.
    if (definition_.isNil())
        CLDLog(CLDLogLevelError, "serviceDefinitionJSON of is nil.");
}

CLDTaskPtr CLDXMLRequestSerializer::serializeRequest(const CLDMutableURLRequestPtr& request,
                                                    const CLDHeaderDictionary& headers, const Value& parameters) {
    // The work is done before the method returns, so the task it gives back is already finished.
    if (platform::ErrorPtr error = serialize(*request, &headers, parameters))
        return CLDTask::taskWithError(error);
    return CLDTask::taskWithResult({});
}

CLDTaskPtr CLDXMLRequestSerializer::validateRequest(const CLDMutableURLRequestPtr&) {
    return CLDTask::taskWithResult({});
}

platform::ErrorPtr CLDXMLRequestSerializer::serialize(platform::URLRequest& request, const CLDHeaderDictionary* headers,
                                                      const Value& parameters) const {
    if (!definition_.isDictionary()) {
        return cld_serializationError(CLDXMLBuilderErrorDomain, CLDXMLBuilderDefinitionFileIsEmpty,
                                      "JSON definition File is empty or can not be found");
    }
    request.setCachePolicy(platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    const Value operation = definition_["operations"][actionName_];
    const std::string method = operation["http"]["method"].stringOr();
    // Without a method in the definition the request keeps the one it has.
    if (!method.empty())
        request.setHTTPMethod(method);

    platform::ErrorPtr error;
    const CLDJSONDictionary rules(operation["input"].isDictionary() ? operation["input"] : Value(),
                                  definition_["shapes"]);
    constructURIandHeadersAndBody(request, rules, parameters, operation["http"]["requestUri"].stringOr(), &error);
    // The body is written only after the placement succeeded, and a stream set there takes the
    // place of the XML. Reversing the two steps would build XML for streamed uploads as well.
    if (!error && !request.httpBodyStream()) {
        auto body = CLDXMLBuilder::xmlDataForDictionary(parameters, actionName_, definition_, &error);
        request.setHTTPBody(std::move(body));
    }
    if (request.httpBody())
        CLDLog(CLDLogLevelVerbose, "Request body: [%zu bytes]", request.httpBody()->size());
    if (headers && !error) {
        for (const auto& [name, value] : *headers)
            request.setValue(value, name);
    }
    // Has to follow the body step, which writes XML whatever the method is; for a GET that body is
    // dropped here.
    cld_validateHTTPMethodAndBody(request);
    return error;
}

bool CLDXMLRequestSerializer::constructURIandHeadersAndBody(platform::URLRequest& request,
                                                            const CLDJSONDictionary& rules, const Value& parameters,
                                                            const std::string& uriSchema, platform::ErrorPtr* error) {
    // Empty rules leave the request untouched, so the URI template is not appended either.
    if (rules.empty())
        return true;
    std::string uri = uriSchema;
    // Names and values stay unencoded until they are joined, so the sorting below compares the
    // plain names.
    std::vector<std::pair<std::string, std::string>> query;
    const CLDJSONDictionary members = rules.rule("members");
    for (const auto& name : members.keys()) {
        const CLDJSONDictionary member = members.rule(name);
        if (member.empty())
            continue;
        const std::string locationName = member.stringForKey("locationName");
        const std::string wireName = locationName.empty() ? name : locationName;
        // A parameter stored under its wire name is preferred to one stored under the member's
        // name.
        Value value = !locationName.empty() && parameters.contains(locationName) ? parameters.get(locationName)
                                                                                 : parameters.get(name);
        // Skipping a URI member leaves its placeholder in the template, which the check after the
        // loop reports as an error.
        if (!value.hasValue())
            continue;
        const std::string type = member.stringForKey("type");
        const std::string location = member.stringForKey("location");
        const std::string text = placementText(type, location, value);
        if (location == "header") {
            request.addValue(text, locationName);
        } else if (location == "headers" && type == "map" && value.isDictionary()) {
            // The locationName is a prefix here: "x-meta-" with the entry "color" gives the header
            // "x-meta-color".
            for (const auto& [key, entry] : *value.asDictionary())
                request.addValue(entry.isString() ? *entry.asString() : entry.description(),
                                 locationName + key.stringOr());
        } else if (location == "uri") {
            // An empty label would leave a path that names another resource.
            if (text.empty())
                continue;
            // The braces are part of the searched text, so "{Key}" does not match inside "{Key+}",
            // and "{Key}" is not found in "{KeyId}".
            const std::string plain = "{" + wireName + "}";
            const std::string greedy = "{" + wireName + "+}";
            if (uri.find(plain) != std::string::npos)
                replaceAll(uri, plain, cld_stringWithURLEncoding(text));
            else if (uri.find(greedy) != std::string::npos)
                // A greedy label is a name (an object key) taken as given:
                // encoded once and never decoded first, or "a%41b" and "aAb"
                // would name one object.
                replaceAll(uri, greedy, cld_URLEncodedObjectKey(text));
        } else if (location == "querystring") {
            // Each query name appears once; a later member with the same locationName replaces the
            // value.
            auto same = std::find_if(query.begin(), query.end(), [&](const auto& p) { return p.first == locationName; });
            if (same != query.end())
                same->second = text;
            else
                query.emplace_back(locationName, text);
        }
        // Tested apart from the location chain above, since a streamed body member need not have a
        // location. Other wire names are not streamed, even if their rule says so.
        if ((wireName == "Body" || wireName == "body") && member.boolForKey("streaming")) {
            if (!setBodyStream(request, value, error))
                return false;
        }
    }

    // The sort is stable, so names that differ only in case keep the order of the members.
    std::stable_sort(query.begin(), query.end(),
                     [](const auto& a, const auto& b) { return strcasecmp(a.first.c_str(), b.first.c_str()) < 0; });
    std::string queryText;
    for (const auto& [name, value] : query) {
        // The template may bring a query of its own: "/b?list" with max = 5 becomes
        // "/b?list&max=5", while "/b" becomes "/b?max=5".
        const bool first = queryText.empty() && uriSchema.find('?') == std::string::npos;
        queryText += (first ? "?" : "&") + cld_stringWithURLEncoding(name) + "=" + cld_stringWithURLEncoding(value);
    }
    uri += queryText;

    // Runs after all labels are filled in, so a brace pair left over is a label without a value.
    // This relies on the encoders escaping braces inside values, which would otherwise be taken
    // for placeholders.
    const size_t open = uri.find('{');
    if (open != std::string::npos) {
        const size_t close = uri.find('}', open);
        if (close != std::string::npos) {
            return failValidation(error, CLDValidationErrorDomain, CLDValidationMissingURIValue,
                        "no value for the URI placeholder " + uri.substr(open, close - open + 1) + " in " + uriSchema);
        }
    }
    // Catches a single brace, such as "/b/{Key" without its end, which the pair check above lets
    // through.
    if (uri.find_first_of("{}") != std::string::npos) {
        return failValidation(error, CLDValidationErrorDomain, CLDValidationInvalidRequestURI,
                    "the constructed request queryString is invalid:" + uri);
    }
    // A query that is just a name gets an empty value: "/b?acl" becomes "/b?acl=".
    if (uri.find('?') != std::string::npos && uri.find('=') == std::string::npos)
        uri += "=";
    const std::string url = request.url() + uri;
    if (!platform::URL::parse(url)) {
        return failValidation(error, CLDValidationErrorDomain, CLDValidationInvalidRequestURI,
                    "unable the assigned URL to request, URL may be invalid:" + url);
    }
    // The URL is set last, so a failed placement leaves the base URL as it was. Headers added
    // before the failure stay on the request.
    request.setURL(url);
    return true;
}

void cld_validateHTTPMethodAndBody(platform::URLRequest& request) {
    const std::string& method = request.httpMethod();
    // The comparison is case-sensitive, so the method has to be in capitals. Both forms of body
    // are cleared, because either may have been set.
    if (method == "GET" || method == "DELETE") {
        request.setHTTPBody(std::nullopt);
        request.setHTTPBodyStream(nullptr);
    }
}
