#pragma once
// The pipeline's request and response stages of JSON-protocol services.
//
// The request serializer places URI, query and header members (the REST
// placement step), writes the JSON body (gzipped when the headers ask for a
// "Content-Encoding" with gzip), and sends a "clientContext" parameter as the
// base64 "x-cld-Client-Context" header instead of in the body. It sets
// neither the content type nor the target header: the client passes both.
//
// The response serializer reads the body by the output shape, adds the
// header and status members, and maps a "__type" of the general table
// (clock skew, signature, expiry) to CLDGeneralErrorDomain. A status outside
// 200-299 is never a success: an answer without "__type" becomes
// CLDGeneralErrorDomain 0 with "HTTPStatusCode" and the body's "Message", so
// a failed call is never mistaken for a result.

#include "CLDCore/Contracts/CLDNetworkingProtocols.h"
#include "platform/foundation/Value.h"

#include <string>

class CLDModelClass;

class CLDJSONRequestSerializer : public CLDURLRequestSerializer {
public:
    CLDJSONRequestSerializer(platform::Value definition, std::string actionName);
    CLDTaskPtr validateRequest(const CLDMutableURLRequestPtr& request) override;
    CLDTaskPtr serializeRequest(const CLDMutableURLRequestPtr& request, const CLDHeaderDictionary& headers,
                                const platform::Value& parameters) override;
    // serializeRequest's work; null on success.
    platform::ErrorPtr serialize(platform::URLRequest& request, const CLDHeaderDictionary& headers, const platform::Value& parameters) const;

    const platform::Value& serviceDefinitionJSON() const { return definition_; }
    const std::string& actionName() const { return actionName_; }

private:
    platform::Value definition_;
    std::string actionName_;
};

class CLDJSONResponseSerializer : public CLDHTTPURLResponseSerializer {
public:
    CLDJSONResponseSerializer(platform::Value definition, std::string actionName, const CLDModelClass* outputClass = nullptr);
    bool validateResponse(const platform::HTTPURLResponse& response, const platform::URLRequest& originalRequest,
                          const platform::Value& data, platform::ErrorPtr* error) override;
    platform::Value responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                              const platform::URLRequest& originalRequest, const platform::URLRequest& currentRequest,
                                              const platform::Value& data, platform::ErrorPtr* error) override;

    const platform::Value& serviceDefinitionJSON() const { return definition_; }
    const std::string& actionName() const { return actionName_; }
    const CLDModelClass* outputClass() const { return outputClass_; }

    // The part of a "__type" value after its last "#".
    static std::string errorTypeName(const platform::Value& type);

private:
    platform::Value definition_;
    std::string actionName_;
    const CLDModelClass* outputClass_;
};
