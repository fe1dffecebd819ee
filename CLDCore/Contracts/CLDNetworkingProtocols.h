#pragma once
// The pluggable stages of a cloud request: the request serializer builds the
// HTTP request from the parameters, interceptors change it in order (the date
// and user-agent stamp, then the signer), the response serializer turns the
// answer into a result or an error, and the retry handler decides what
// happens after a failed send. Every stage that answers with a task may
// complete it later; the URL request it works on stays alive until then.

#include "CLDCore/Utility/CLDTask.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/http/HTTPURLResponse.h"
#include "platform/http/URLRequest.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CLDCredentialsProvider;

// What a retry handler decides about a failed send.
enum CLDRetryType : int32_t {
    CLDRetryTypeUnknown = 0,
    CLDRetryTypeShouldNotRetry = 1,
    CLDRetryTypeShouldRetry = 2,
    CLDRetryTypeShouldRefreshCredentialsAndRetry = 3,
    CLDRetryTypeShouldCorrectClockSkewAndRetry = 4,
};

using CLDMutableURLRequestPtr = std::shared_ptr<platform::URLRequest>;
// Header names are kept as given; a name is one exact key.
using CLDHeaderDictionary = std::map<std::string, std::string>;

class CLDURLRequestSerializer {
public:
    virtual ~CLDURLRequestSerializer() = default;
    // A task whose error, if any, stops the request.
    virtual CLDTaskPtr validateRequest(const CLDMutableURLRequestPtr& request) = 0;
    virtual CLDTaskPtr serializeRequest(const CLDMutableURLRequestPtr& request, const CLDHeaderDictionary& headers,
                                        const platform::Value& parameters) = 0;
};

class CLDNetworkingRequestInterceptorProtocol {
public:
    virtual ~CLDNetworkingRequestInterceptorProtocol() = default;
    // A task that completes once the request has been changed; its error stops the request.
    virtual CLDTaskPtr interceptRequest(const CLDMutableURLRequestPtr& request) = 0;
    // The provider whose keys an interceptor signs with; none for the others.
    virtual std::shared_ptr<CLDCredentialsProvider> credentialsProvider() const { return nullptr; }
};

class CLDHTTPURLResponseSerializer {
public:
    virtual ~CLDHTTPURLResponseSerializer() = default;
    virtual bool validateResponse(const platform::HTTPURLResponse& response, const platform::URLRequest& originalRequest,
                                  const platform::Value& data, platform::ErrorPtr* error) = 0;
    // `data` is the body (Data), or the downloaded file's path (String) when
    // the body went to a file.
    virtual platform::Value responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                                      const platform::URLRequest& originalRequest,
                                                      const platform::URLRequest& currentRequest, const platform::Value& data,
                                                      platform::ErrorPtr* error) = 0;
};

// A body stream that frames the payload it reads (signed chunks); upload
// progress takes the framing bytes out again.
class CLDFramedBodyStream : public platform::BodyStream {
public:
    // Framing bytes produced so far.
    virtual int64_t totalLengthOfChunkSignatureSent() const = 0;
};
