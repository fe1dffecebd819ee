/*
 * Turns an HTTP response into a result dictionary or an error. responseObjectForResponse turns
 * HTML pages away, settles which bytes to parse, runs the shared CLDXMLParser over them and makes
 * up an "Error" entry for a failed status that has none. parseResponse then adds the members that
 * travel in headers or in the status code. A service error whose code has a general error code
 * also goes into the error slot, while the result is still returned with its "Error" entry.
 */
#include "CLDCore/Definitions/CLDXMLResponseSerializer.h"

#include "CLDCore/Definitions/CLDSerializationErrors.h"
#include "CLDCore/Definitions/CLDWireValues.h"
#include "CLDCore/Definitions/CLDXMLParser.h"
#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "platform/foundation/Utf16.h"

#include <cstdio>
#include <strings.h>

using platform::Value;

namespace {

// Error documents are small; a file read for one is read up to this size.
constexpr size_t kMaximumErrorBodyBytes = 1 << 20;
// Text of a body kept in a made-up error document.
constexpr size_t kMaximumMessageBytes = 4096;

// The header's value as the member's type; nil when the type has no header form
// or the text does not convert (then *failed is set).
Value headerValue(const std::string& type, const std::string& text, bool* failed) {
    if (type == "integer" || type == "long") {
        if (auto number = cld_integerFromText(text))
            return Value(*number);
        // The comma sets the flag first and then yields the nil value that is returned.
        return *failed = true, Value();
    }
    if (type == "float" || type == "double") {
        // A float is narrowed to single precision and widened again, so "0.1" becomes
        // 0.10000000149011612, the value a float can really hold.
        if (auto number = cld_realFromText(text))
            return Value(type == "float" ? static_cast<double>(static_cast<float>(*number)) : *number);
        return *failed = true, Value();
    }
    if (type == "boolean") {
        if (strcasecmp(text.c_str(), "true") == 0)
            return Value(true);
        if (strcasecmp(text.c_str(), "false") == 0)
            return Value(false);
        return *failed = true, Value();
    }
    // A timestamp stays as the header's own text; it is not brought into the form that the XML
    // parser gives to timestamps in the body.
    if (type == "string" || type == "timestamp")
        return Value(text);
    // A type without a header form gives nil with the flag unset, so the caller does not report
    // it.
    return {};
}

// The first bytes of a file, for an error document that went to a download file.
Value fileContents(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    platform::Data data(kMaximumErrorBodyBytes);
    // The buffer starts at the full limit and shrinks to the bytes read. A longer file is cut at
    // 1048576 bytes.
    data.resize(std::fread(data.data(), 1, data.size(), file));
    std::fclose(file);
    return Value(std::move(data));
}

// The body as text, cut to a bounded length on a character boundary; nil when it is not UTF-8.
Value xmlBodyText(const Value& body, size_t limit) {
    const platform::Data* data = body.asData();
    if (!data)
        return {};
    std::string text = platform::stringFromData(*data);
    if (text.size() > limit) {
        // The cut may split a character, and UTF-8 characters have at most four bytes, so a few
        // removals repair it. With a limit of 4, "abc€" is cut to "abc" and one stray byte, and
        // one removal leaves "abc". Text that was invalid earlier on stays invalid and gives nil.
        text.resize(limit);
        for (int i = 0; i < 4 && !platform::isValidUtf8(text); ++i)
            text.pop_back();
    }
    return platform::isValidUtf8(text) ? Value(text) : Value();
}

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

} // namespace

CLDXMLResponseSerializer::CLDXMLResponseSerializer(Value definition, std::string actionName,
                                                   const CLDModelClass* outputClass)
    : definition_(std::move(definition)), actionName_(std::move(actionName)), outputClass_(outputClass) {
    if (definition_.isNil())
        CLDLog(CLDLogLevelError, "serviceDefinitionJSON of is nil.");
}

bool CLDXMLResponseSerializer::validateResponse(const platform::HTTPURLResponse&, const platform::URLRequest&,
                                                const Value&, platform::ErrorPtr*) {
    return true;
}

Value CLDXMLResponseSerializer::responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                                          const platform::URLRequest& originalRequest,
                                                          const platform::URLRequest&, const Value& data,
                                                          platform::ErrorPtr* error) {
    // Without a response the status is 0, which isSuccess rejects, so the call is handled as a
    // failure.
    const int status = response ? response->statusCode() : 0;
    if (response) {
        std::string fields;
        for (const auto& [name, value] : response->allHeaderFields().fields())
            fields.append(name).append(": ").append(value).append("; ");
        CLDLog(CLDLogLevelDebug, "Response header: [%s]", fields.c_str());
    }
    if (const platform::Data* bytes = data.asData())
        // Bodies carry secrets (temporary credentials): only their size is logged.
        CLDLog(CLDLogLevelVerbose, "Response body: [%zu bytes]", bytes->size());

    // An HTML page is an error whatever its status, and it is caught here before the XML parser
    // could report it as malformed.
    if (response && response->mimeType() == "text/html") {
        if (error) {
            // SIZE_MAX means the page is not cut.
            const Value page = xmlBodyText(data, SIZE_MAX);
            *error = platform::Error::make(CLDGeneralErrorDomain, CLDGeneralErrorUnknown,
                                           Value::makeDictionary({{platform::kLocalizedDescriptionKey,
                                                                   page.isNil() ? Value::null() : page},
                                                                  {"HTTPStatusCode", status}}));
        }
        return {};
    }
    if (!definition_.isDictionary()) {
        if (error) {
            *error = cld_serializationError(CLDXMLParserErrorDomain, CLDXMLParserDefinitionFileIsEmpty,
                                            "JSON definition File is empty or can not be found");
        }
        return {};
    }
    const CLDJSONDictionary rules(definition_["operations"][actionName_]["output"], definition_["shapes"]);

    Value body = data;
    // Text in place of data is the path of a download file. On a failure that file holds the error
    // document, so it is read back, as it is for a PUT. After a successful download the path
    // itself goes to the parser, which returns it as the streamed payload.
    if (const std::string* path = data.asString(); path && (!isSuccess(status) || originalRequest.httpMethod() == "PUT"))
        body = fileContents(*path);

    // Kept apart from the caller's slot, so that a parse error can still be dropped when the
    // status already says the request failed.
    platform::ErrorPtr parseError;
    Value result = CLDXMLParser::sharedInstance().dictionaryForXMLData(body, actionName_, definition_, &parseError);
    // A 503 with the plain text "busy" ends as {"Error": {"HTTPStatusCode": 503, "Message":
    // "busy"}}.
    if (!isSuccess(status) && !result.contains("Error")) {
        // A failure without an error document of its own.
        Value failure = Value::makeDictionary({{"HTTPStatusCode", status}});
        failure.set("Message", xmlBodyText(body, kMaximumMessageBytes));
        result = result.isDictionary() ? result : Value::makeDictionary();
        result.set("Error", failure);
        // The failed status matters more than an unreadable body. If the parse error stayed, the
        // return below would throw away the entry just built.
        parseError = nullptr;
    }
    if (parseError) {
        if (error)
            *error = parseError;
        return {};
    }
    // Error results pass through here too, so header members, such as a request id, can stand
    // beside "Error".
    if (response)
        result = parseResponse(*response, rules, result, error);

    // A code without a general error code leaves the slot alone, and the failure shows only in the
    // result's "Error" entry. An error that is already in the slot is kept.
    const Value code = result["Error"]["Code"];
    if (const int64_t general = code.isString() ? cld_generalErrorCodeForName(code.asString()->c_str()) : 0;
        general != 0 && error && !*error) {
        *error = platform::Error::make(CLDGeneralErrorDomain, general, result["Error"]);
    }
    return result;
}

Value CLDXMLResponseSerializer::parseResponse(const platform::HTTPURLResponse& response, const CLDJSONDictionary& rules,
                                              const Value& body, platform::ErrorPtr* error) {
    if (rules.empty())
        return body;
    // The members below are set in the dictionary that was passed in, which is also the one
    // returned.
    const CLDJSONDictionary members = rules.rule("members");
    for (const auto& name : members.keys()) {
        const CLDJSONDictionary member = members.rule(name);
        if (member.empty())
            continue;
        const std::string location = member.stringForKey("location");
        const std::string type = member.stringForKey("type");
        if (location == "header") {
            const std::string header = member.stringForKey("locationName", name);
            // A header that was not sent leaves its member out of the result and is no error.
            const auto text = response.valueForHTTPHeaderField(header);
            if (!text)
                continue;
            bool failed = false;
            const Value value = headerValue(type, *text, &failed);
            // The first header that does not convert is the one reported; the loop goes on with
            // the other members.
            if (failed && error && !*error) {
                *error = cld_serializationError(CLDXMLParserErrorDomain, CLDXMLParserUnhandledType,
                                                "the header " + header + " does not hold a " + type + ": " + *text);
            }
            body.set(name, value);
        } else if (location == "headers" && type == "map") {
            const std::string prefix = member.stringForKey("locationName");
            Value map = Value::makeDictionary();
            for (const auto& [field, value] : response.allHeaderFields().fields()) {
                // HTTP field names ignore case, so the prefix is compared that way, while the key
                // keeps the case that was sent: "x-meta-" against "X-Meta-Color" gives "Color". An
                // empty prefix takes in every header.
                if (field.size() >= prefix.size() && strncasecmp(field.data(), prefix.c_str(), prefix.size()) == 0)
                    map.set(std::string(field.substr(prefix.size())), std::string(value));
            }
            // With no matching header the member is left out, so the result holds no empty map.
            if (map.count() > 0)
                body.set(name, map);
        } else if (location == "statusCode") {
            // The status is stored in the member's own type, 200 for a number and "200" for a
            // string. Other types are left out.
            if (type == "integer" || type == "long" || type == "float" || type == "double")
                body.set(name, Value(response.statusCode()));
            else if (type == "string")
                body.set(name, Value(std::to_string(response.statusCode())));
        }
    }
    return body;
}
