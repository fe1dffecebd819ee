#pragma once
// The security-token service client: temporary credentials for a role, a
// SAML assertion, a web-identity token, a federated user or the caller's own
// session, over the query protocol with XML answers. Error documents map to
// CLDSTSErrorDomain (codes below, 0 for any other code; the general codes
// stay in CLDGeneralErrorDomain). Its retry handler refreshes credentials
// and retries on codes 1-3, and corrects the clock on SignatureDoesNotMatch.

#include "CLDCore/Definitions/CLDXMLResponseSerializer.h"
#include "CLDCore/Networking/CLDURLRequestRetryHandler.h"
#include "CLDCore/STS/Model/CLDSTSModel.h"
#include "CLDCore/Service/CLDServiceClient.h"
#include "CLDCore/Service/CLDServiceManager.h"

#include <map>

inline constexpr const char* CLDSTSErrorDomain = "com.walkietalkie.cld.CLDSTSErrorDomain";
enum CLDSTSErrorType : int64_t {
    CLDSTSErrorUnknown = 0,
    CLDSTSErrorIncompleteSignature = 1,
    CLDSTSErrorInvalidClientTokenId = 2,
    CLDSTSErrorMissingAuthenticationToken = 3,
    CLDSTSErrorExpiredToken = 4,
    CLDSTSErrorIDPCommunicationError = 5,
    CLDSTSErrorIDPRejectedClaim = 6,
    CLDSTSErrorInvalidAuthorizationMessage = 7,
    CLDSTSErrorInvalidIdentityToken = 8,
    CLDSTSErrorMalformedPolicyDocument = 9,
    CLDSTSErrorPackedPolicyTooLarge = 10,
};

class CLDSTSResponseSerializer : public CLDXMLResponseSerializer {
public:
    using CLDXMLResponseSerializer::CLDXMLResponseSerializer;
    platform::Value responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                              const platform::URLRequest& originalRequest, const platform::URLRequest& currentRequest,
                                              const platform::Value& data, platform::ErrorPtr* error) override;
    // Every error name this service reads, with its code.
    static const std::map<std::string, int64_t>& errorCodes();
    // The table's code for an error-document code, 0 for any other.
    static int64_t errorCodeForName(const std::string& code);
};

class CLDSTSRequestRetryHandler : public CLDURLRequestRetryHandler {
public:
    using CLDURLRequestRetryHandler::CLDURLRequestRetryHandler;
    CLDRetryType shouldRetry(uint32_t currentRetryCount, const std::shared_ptr<const platform::HTTPURLResponse>& response,
                             const platform::Value& data, const platform::ErrorPtr& error) override;
};

class CLDSTS : public CLDService {
public:
    // Completes the configuration's copy (endpoint, date stamp then signer,
    // base URL, retry handler); an anonymous provider sends unsigned calls.
    explicit CLDSTS(const std::shared_ptr<CLDServiceConfiguration>& configuration);

    // The default client, made once; raises while no default configuration is set.
    static std::shared_ptr<CLDSTS> defaultSTS();
    static void registerSTSWithConfiguration(const std::shared_ptr<CLDServiceConfiguration>& configuration, const std::string& key);
    static std::shared_ptr<CLDSTS> STSForKey(const std::string& key);
    static void removeSTSForKey(const std::string& key);

    // Each task's result is the operation's result model (a Value holding it).
    CLDTaskPtr assumeRole(std::shared_ptr<CLDSTSAssumeRoleRequest> request);
    CLDTaskPtr assumeRoleWithSAML(std::shared_ptr<CLDSTSAssumeRoleWithSAMLRequest> request);
    CLDTaskPtr assumeRoleWithWebIdentity(std::shared_ptr<CLDSTSAssumeRoleWithWebIdentityRequest> request);
    CLDTaskPtr decodeAuthorizationMessage(std::shared_ptr<CLDSTSDecodeAuthorizationMessageRequest> request);
    CLDTaskPtr getFederationToken(std::shared_ptr<CLDSTSGetFederationTokenRequest> request);
    CLDTaskPtr getSessionToken(std::shared_ptr<CLDSTSGetSessionTokenRequest> request);
    CLDTaskPtr invokeRequest(std::shared_ptr<CLDRequest> request, const std::string& operationName, const CLDModelClass& outputClass);

    const std::shared_ptr<CLDServiceConfiguration>& configuration() const { return configuration_; }
    CLDNetworking& networking() const { return *networking_; }

private:
    std::shared_ptr<CLDServiceConfiguration> configuration_;
    std::unique_ptr<CLDNetworking> networking_;
};
