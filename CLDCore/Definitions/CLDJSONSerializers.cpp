/*
 * Turns an action's parameters into a JSON request, and an HTTP answer into a result or an error.
 * On the way out, serialize lets CLDXMLRequestSerializer place members first and builds a JSON
 * body only if that step left no body stream. On the way back, CLDJSONParser converts the body,
 * CLDXMLResponseSerializer works on a copy of the result, and the outcome is then judged by
 * "__type" and status. Both classes work from the definition and action name given at
 * construction.
 */
#include "CLDCore/Definitions/CLDJSONSerializers.h"

#include "CLDCore/Definitions/CLDJSONProtocol.h"
#include "CLDCore/Definitions/CLDSerializationErrors.h"
#include "CLDCore/Definitions/CLDXMLRequestSerializer.h"
#include "CLDCore/Definitions/CLDXMLResponseSerializer.h"
#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDCore/Utility/CLDDataGzip.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "CLDCore/Utility/CLDStringExtensions.h"
#include "platform/security/Base64.h"

using platform::Value;

namespace {

// A value that is not bytes gives empty text, so the error messages below can be built without a
// body.
std::string jsonBodyText(const Value& data) {
    const platform::Data* bytes = data.asData();
    return bytes ? platform::stringFromData(*bytes) : std::string();
}

} // namespace

CLDJSONRequestSerializer::CLDJSONRequestSerializer(Value definition, std::string actionName)
    : definition_(std::move(definition)), actionName_(std::move(actionName)) {
    // Construction only logs this. The failure reaches the caller later, when serialize returns
    // its error.
    if (!definition_.isDictionary()) CLDLog(CLDLogLevelError, "serviceDefinitionJSON of is nil.");
}

CLDTaskPtr CLDJSONRequestSerializer::validateRequest(const CLDMutableURLRequestPtr&) {
    return CLDTask::taskWithResult({});
}

// The work is done before this returns, so the task handed back is already completed, with or
// without an error.
CLDTaskPtr CLDJSONRequestSerializer::serializeRequest(const CLDMutableURLRequestPtr& request, const CLDHeaderDictionary& headers,
                                                      const Value& parameters) {
    if (platform::ErrorPtr error = serialize(*request, headers, parameters)) return CLDTask::taskWithError(error);
    return CLDTask::taskWithResult({});
}

platform::ErrorPtr CLDJSONRequestSerializer::serialize(platform::URLRequest& request, const CLDHeaderDictionary& headers,
                                                       const Value& parameters) const {
    if (!definition_.isDictionary())
        return cld_serializationError(CLDJSONBuilderErrorDomain, CLDJSONBuilderActionRuleIsEmpty, "JSON definition File is empty or can not be found");
    request.setCachePolicy(platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    Value body = parameters;
    if (parameters.isDictionary() && parameters["clientContext"].isString()) {
        const Value context = parameters["clientContext"];
        request.setValue(platform::Base64::encode(platform::dataFromString(*context.asString())), "x-cld-Client-Context");
        request.setValue("base64", "x-cld-Client-Context-Encoding");
        // Removing the entry from a deep copy leaves the caller's parameters as they were. Without
        // the removal the context would also be open to conversion as a body member.
        body = parameters.deepCopy();
        body.remove("clientContext");
    }
    const Value operation = definition_["operations"][actionName_];
    platform::ErrorPtr error;
    const CLDJSONDictionary rules(operation["input"].isDictionary() ? operation["input"] : Value(), definition_["shapes"]);
    if (!CLDXMLRequestSerializer::constructURIandHeadersAndBody(request, rules, body, operation["http"]["requestUri"].stringOr(), &error))
        return error;
    // A stream set by the placement step is the body already, so no JSON is built beside it.
    if (!request.httpBodyStream()) {
        auto data = CLDJSONBuilder::jsonDataForDictionary(body, actionName_, definition_, &error);
        // The builder can return data together with an error, so both are tested before the body
        // is set.
        if (!error && data) {
            const auto encoding = headers.find("Content-Encoding");
            // A substring test, so a list such as "gzip, deflate" also compresses the body.
            if (encoding != headers.end() && encoding->second.find("gzip") != std::string::npos) {
                auto zipped = cldgzip_gzippedData(*data);
                request.setHTTPBody(zipped ? std::optional<platform::Bytes>(std::move(*zipped)) : std::optional<platform::Bytes>());
            } else {
                request.setHTTPBody(std::move(*data));
            }
        }
    }
    cld_validateHTTPMethodAndBody(request);
    if (error) return error;
    // Applied last, so the caller's headers replace values of the same name set by the steps
    // above. After an error they are not applied at all.
    for (const auto& [name, value] : headers) request.setValue(value, name);
    return nullptr;
}

CLDJSONResponseSerializer::CLDJSONResponseSerializer(Value definition, std::string actionName, const CLDModelClass* outputClass)
    : definition_(std::move(definition)), actionName_(std::move(actionName)), outputClass_(outputClass) {
    if (!definition_.isDictionary()) CLDLog(CLDLogLevelError, "serviceDefinitionJSON of is nil.");
}

// Accepts every response; status and content are judged in responseObjectForResponse, where the
// body is at hand for the error.
bool CLDJSONResponseSerializer::validateResponse(const platform::HTTPURLResponse&, const platform::URLRequest&, const Value&,
                                                 platform::ErrorPtr*) {
    return true;
}

// "ns#Name" gives "Name", and text without a "#" is returned whole.
std::string CLDJSONResponseSerializer::errorTypeName(const Value& type) {
    const std::string text = type.stringOr();
    const size_t hash = text.rfind('#');
    return hash == std::string::npos ? text : text.substr(hash + 1);
}

Value CLDJSONResponseSerializer::responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                                           const platform::URLRequest&, const platform::URLRequest&, const Value& data,
                                                           platform::ErrorPtr* error) {
    // Gives nil without setting an error.
    if (!response) return {};
    const std::string contentType = response->valueForHTTPHeaderField("Content-Type").value_or("");
    // An HTML page is not an answer of this protocol, so it is an error whatever its status, with
    // the page text as the description.
    if (contentType.find("text/html") != std::string::npos) {
        if (error)
            *error = platform::Error::make(CLDGeneralErrorDomain, CLDGeneralErrorUnknown,
                                           Value::makeDictionary({{platform::kLocalizedDescriptionKey, jsonBodyText(data)},
                                                                  {"HTTPStatusCode", response->statusCode()}}));
        return {};
    }
    platform::ErrorPtr parseError;
    std::optional<platform::Data> body;
    // Data that is not bytes leaves the body unset, which the parser turns into an empty
    // dictionary.
    if (const platform::Data* bytes = data.asData()) body = *bytes;
    Value result = CLDJSONParser::dictionaryForJsonData(body, *response, actionName_, definition_, &parseError);
    const bool failed = response->statusCode() < 200 || response->statusCode() > 299;
    if (result.isDictionary()) {
        const Value output = definition_["operations"][actionName_]["output"];
        const CLDJSONDictionary rules(output.isDictionary() ? output : Value(), definition_["shapes"]);
        // For a failed status no slot is passed, so trouble with the header members cannot take
        // the place of the service's own error.
        result = CLDXMLResponseSerializer::parseResponse(*response, rules, result.deepCopy(), failed ? nullptr : &parseError);
        const std::string name = errorTypeName(result["__type"]);
        // Zero means the name is not in the general table. The test runs for a 2xx status too, and
        // the result is returned along with the error.
        if (const int64_t general = name.empty() ? 0 : cld_generalErrorCodeForName(name.c_str()); general != 0) {
            if (error) *error = platform::Error::make(CLDGeneralErrorDomain, general, result);
            return result;
        }
    }
    // A failed answer that does carry a "__type" outside the general table skips this block, and
    // its result keeps the name for the caller to read.
    if (failed && !(result.isDictionary() && result["__type"].isString())) {
        Value info = Value::makeDictionary({{"HTTPStatusCode", response->statusCode()}, {"Message", jsonBodyText(data)}});
        if (error) *error = platform::Error::make(CLDGeneralErrorDomain, CLDGeneralErrorUnknown, info);
        return result.isDictionary() ? result : info;
    }
    if (parseError && error) *error = parseError;
    return result;
}
