#include "CLDCore/Definitions/CLDXMLResponseSerializer.h"

#include "CLDCore/Definitions/CLDSerializationErrors.h"

#include <cerrno>
#include <cstdlib>
#include <strings.h>

using platform::Value;

namespace {

// The header's value as the member's type; nil when the type has no header form
// or the text does not convert (then *failed is set).
Value headerValue(const std::string& type, const std::string& text, bool* failed) {
    const char* begin = text.c_str();
    char* end = nullptr;
    if (type == "integer" || type == "long") {
        errno = 0;
        const long long number = std::strtoll(begin, &end, 10);
        if (end == begin || errno == ERANGE || *end != '\0')
            return *failed = true, Value();
        return Value(static_cast<int64_t>(number));
    }
    if (type == "float" || type == "double") {
        const double number = std::strtod(begin, &end);
        if (end == begin || *end != '\0')
            return *failed = true, Value();
        return Value(type == "float" ? static_cast<double>(static_cast<float>(number)) : number);
    }
    if (type == "boolean") {
        if (strcasecmp(begin, "true") == 0)
            return Value(true);
        if (strcasecmp(begin, "false") == 0)
            return Value(false);
        return *failed = true, Value();
    }
    if (type == "string" || type == "timestamp")
        return Value(text);
    return {};
}

} // namespace

Value CLDXMLResponseSerializer::parseResponse(const platform::HTTPURLResponse& response, const CLDJSONDictionary& rules,
                                              const Value& body, platform::ErrorPtr* error) {
    if (rules.empty())
        return body;
    const CLDJSONDictionary members = rules.rule("members");
    for (const auto& name : members.keys()) {
        const CLDJSONDictionary member = members.rule(name);
        if (member.empty())
            continue;
        const std::string location = member.stringForKey("location");
        const std::string type = member.stringForKey("type");
        if (location == "header") {
            const std::string header = member.stringForKey("locationName", name);
            const auto text = response.valueForHTTPHeaderField(header);
            if (!text)
                continue;
            bool failed = false;
            const Value value = headerValue(type, *text, &failed);
            if (failed && error && !*error) {
                *error = cld_serializationError(CLDXMLParserErrorDomain, CLDXMLParserUnhandledType,
                                                "the header " + header + " does not hold a " + type + ": " + *text);
            }
            body.set(name, value);
        } else if (location == "headers" && type == "map") {
            const std::string prefix = member.stringForKey("locationName");
            Value map = Value::makeDictionary();
            for (const auto& [field, value] : response.allHeaderFields().fields()) {
                if (field.size() >= prefix.size() && strncasecmp(field.c_str(), prefix.c_str(), prefix.size()) == 0)
                    map.set(field.substr(prefix.size()), value);
            }
            if (map.count() > 0)
                body.set(name, map);
        } else if (location == "statusCode") {
            if (type == "integer" || type == "long" || type == "float" || type == "double")
                body.set(name, Value(response.statusCode()));
            else if (type == "string")
                body.set(name, Value(std::to_string(response.statusCode())));
        }
    }
    return body;
}
