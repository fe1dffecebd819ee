#pragma once
// Reads an XML response (object storage, and the security-token service's
// query protocol) into a result dictionary keyed by the output shape's member
// names: the body through CLDXMLParser, then the members that travel in
// headers (matched without regard to case), in a header-prefixed map, or in
// the status code. Error documents stay in the result under "Error" for the
// service's own serializer to map; the codes every service shares (clock
// skew, signature, expiry) become CLDGeneralErrorDomain errors here.
//
// A status outside 200-299 is always a failure: when its body holds no error
// document (an empty 503, a proxy's page), the result gets one made of the
// status ("HTTPStatusCode") and the body's text ("Message"), so no failed
// upload passes for a stored object. An HTML page is a CLDGeneralErrorDomain
// error 0 carrying the page and the status.

#include "CLDCore/Contracts/CLDNetworkingProtocols.h"
#include "CLDCore/Definitions/CLDJSONDictionary.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/http/HTTPURLResponse.h"

#include <string>

class CLDModelClass;

class CLDXMLResponseSerializer : public CLDHTTPURLResponseSerializer {
public:
    // `definition` nil (the document failed to load) makes every response an error.
    CLDXMLResponseSerializer(platform::Value definition, std::string actionName,
                             const CLDModelClass* outputClass = nullptr);

    bool validateResponse(const platform::HTTPURLResponse& response, const platform::URLRequest& originalRequest,
                          const platform::Value& data, platform::ErrorPtr* error) override;
    // The result dictionary (also when an error is set), or nil for an HTML
    // page, a missing definition or a success body that is not well-formed.
    platform::Value responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                              const platform::URLRequest& originalRequest,
                                              const platform::URLRequest& currentRequest, const platform::Value& data,
                                              platform::ErrorPtr* error) override;

    // Adds the header, header-map and status members to `body` and gives it
    // back. A header that does not convert to its member's type is reported
    // in *error (and left out).
    static platform::Value parseResponse(const platform::HTTPURLResponse& response, const CLDJSONDictionary& rules,
                                         const platform::Value& body, platform::ErrorPtr* error);

    const platform::Value& serviceDefinitionJSON() const { return definition_; }
    const std::string& actionName() const { return actionName_; }
    // Kept for the services' serializers, which make the output model.
    const CLDModelClass* outputClass() const { return outputClass_; }

private:
    platform::Value definition_;
    std::string actionName_;
    const CLDModelClass* outputClass_;
};
