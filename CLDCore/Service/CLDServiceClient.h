#pragma once
// What the service clients share: the one-call shape every operation has
// (the request model's wire dictionary as parameters, the operation's
// serializers, one send). Their class-level registry is CLDServiceRegistry.

#include "CLDCore/Networking/CLDRequest.h"
#include "CLDCore/Networking/CLDURLSessionManager.h"
#include "CLDCore/Service/CLDServiceConfiguration.h"
#include "CLDCore/Utility/CLDValueExtensions.h"
#include "CLDCore/Serialization/CLDMapJSONAdapter.h"

#include <memory>
#include <string>

// Fills the request model's networking request for one operation and sends it.
inline CLDTaskPtr cld_invokeOperation(CLDNetworking& networking, std::shared_ptr<CLDRequest> model, int32_t method,
                                      const CLDHeaderDictionary& headers, std::shared_ptr<CLDURLRequestSerializer> requestSerializer,
                                      std::shared_ptr<CLDHTTPURLResponseSerializer> responseSerializer) {
    if (!model) model = std::make_shared<CLDRequest>();
    auto request = model->internalRequest();
    request->setParameters(cld_removeNullValues(CLDMapJSONAdapter::JSONDictionaryFromModel(model)));
    request->setHTTPMethod(method);
    request->setURLString(std::string());
    if (!headers.empty()) request->setHeaders(headers);
    request->setRequestSerializer(std::move(requestSerializer));
    request->setResponseSerializer(std::move(responseSerializer));
    return networking.sendRequest(request);
}
