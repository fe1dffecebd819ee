#pragma once
// The identity service client: identity ids, OpenID tokens and credentials
// for identities of an identity pool, and the pools themselves, over the
// JSON protocol 1.1 (every call a POST to "/" with "X-Cld-Target"
// "CLDPersonaIdentityService.<operation>"). "__type" error names map to
// CLDPersonaIdentityErrorDomain (codes below, 0 for any other name; the error
// carries the whole answer, so "__type" and "message" stay readable). Its
// retry handler refreshes credentials and retries on codes 1-3.

#include "CLDCore/Definitions/CLDJSONSerializers.h"
#include "CLDCore/Networking/CLDURLRequestRetryHandler.h"
#include "CLDCore/PersonaIdentity/Model/CLDPersonaIdentityModel.h"
#include "CLDCore/Service/CLDServiceClient.h"
#include "CLDCore/Service/CLDServiceManager.h"

#include <map>

inline constexpr const char* CLDPersonaIdentityErrorDomain = "com.walkietalkie.cld.CLDPersonaIdentityErrorDomain";
enum CLDPersonaIdentityErrorType : int64_t {
    CLDPersonaIdentityErrorUnknown = 0,
    CLDPersonaIdentityErrorIncompleteSignature = 1,
    CLDPersonaIdentityErrorInvalidClientTokenId = 2,
    CLDPersonaIdentityErrorMissingAuthenticationToken = 3,
    CLDPersonaIdentityErrorDeveloperUserAlreadyRegistered = 4,
    CLDPersonaIdentityErrorExternalService = 5,
    CLDPersonaIdentityErrorInternalError = 6,
    CLDPersonaIdentityErrorInvalidIdentityPoolConfiguration = 7,
    CLDPersonaIdentityErrorInvalidParameter = 8,
    CLDPersonaIdentityErrorLimitExceeded = 9,
    CLDPersonaIdentityErrorNotAuthorized = 10,
    CLDPersonaIdentityErrorResourceConflict = 11,
    CLDPersonaIdentityErrorResourceNotFound = 12,
    CLDPersonaIdentityErrorTooManyRequests = 13,
};
inline constexpr const char* CLDPersonaIdentityTargetPrefix = "CLDPersonaIdentityService";
inline constexpr const char* CLDPersonaIdentityContentType = "application/x-cld-json-1.1";

class CLDPersonaIdentityResponseSerializer : public CLDJSONResponseSerializer {
public:
    using CLDJSONResponseSerializer::CLDJSONResponseSerializer;
    platform::Value responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                              const platform::URLRequest& originalRequest, const platform::URLRequest& currentRequest,
                                              const platform::Value& data, platform::ErrorPtr* error) override;
    // Every error name this service reads, with its code.
    static const std::map<std::string, int64_t>& errorCodes();
    // The table's code for a "__type" name (after its last "#"), or nothing.
    static std::optional<int64_t> errorCodeForName(const std::string& name);
};

class CLDPersonaIdentityRequestRetryHandler : public CLDURLRequestRetryHandler {
public:
    using CLDURLRequestRetryHandler::CLDURLRequestRetryHandler;
    CLDRetryType shouldRetry(uint32_t currentRetryCount, const std::shared_ptr<const platform::HTTPURLResponse>& response,
                             const platform::Value& data, const platform::ErrorPtr& error) override;
};

class CLDPersonaIdentity : public CLDService {
public:
    explicit CLDPersonaIdentity(const std::shared_ptr<CLDServiceConfiguration>& configuration);

    // The default client, made once; raises while no default configuration is set.
    static std::shared_ptr<CLDPersonaIdentity> defaultPersonaIdentity();
    static void registerPersonaIdentityWithConfiguration(const std::shared_ptr<CLDServiceConfiguration>& configuration,
                                                         const std::string& key);
    static std::shared_ptr<CLDPersonaIdentity> PersonaIdentityForKey(const std::string& key);
    static void removePersonaIdentityForKey(const std::string& key);

    // One call; the result is the output model, or the answer's dictionary
    // for an operation without output (outputClass null).
    CLDTaskPtr invokeRequest(std::shared_ptr<CLDRequest> request, const std::string& operationName, const CLDModelClass* outputClass);

    CLDTaskPtr createIdentityPool(std::shared_ptr<CLDPersonaIdentityCreateIdentityPoolInput> request);
    CLDTaskPtr deleteIdentityPool(std::shared_ptr<CLDPersonaIdentityDeleteIdentityPoolInput> request);
    CLDTaskPtr describeIdentity(std::shared_ptr<CLDPersonaIdentityDescribeIdentityInput> request);
    CLDTaskPtr describeIdentityPool(std::shared_ptr<CLDPersonaIdentityDescribeIdentityPoolInput> request);
    CLDTaskPtr getCredentialsForIdentity(std::shared_ptr<CLDPersonaIdentityGetCredentialsForIdentityInput> request);
    CLDTaskPtr getId(std::shared_ptr<CLDPersonaIdentityGetIdInput> request);
    CLDTaskPtr getIdentityPoolRoles(std::shared_ptr<CLDPersonaIdentityGetIdentityPoolRolesInput> request);
    CLDTaskPtr getOpenIdToken(std::shared_ptr<CLDPersonaIdentityGetOpenIdTokenInput> request);
    CLDTaskPtr getOpenIdTokenForDeveloperIdentity(std::shared_ptr<CLDPersonaIdentityGetOpenIdTokenForDeveloperIdentityInput> request);
    CLDTaskPtr listIdentities(std::shared_ptr<CLDPersonaIdentityListIdentitiesInput> request);
    CLDTaskPtr listIdentityPools(std::shared_ptr<CLDPersonaIdentityListIdentityPoolsInput> request);
    CLDTaskPtr lookupDeveloperIdentity(std::shared_ptr<CLDPersonaIdentityLookupDeveloperIdentityInput> request);
    CLDTaskPtr mergeDeveloperIdentities(std::shared_ptr<CLDPersonaIdentityMergeDeveloperIdentitiesInput> request);
    CLDTaskPtr setIdentityPoolRoles(std::shared_ptr<CLDPersonaIdentitySetIdentityPoolRolesInput> request);
    CLDTaskPtr unlinkDeveloperIdentity(std::shared_ptr<CLDPersonaIdentityUnlinkDeveloperIdentityInput> request);
    CLDTaskPtr unlinkIdentity(std::shared_ptr<CLDPersonaIdentityUnlinkIdentityInput> request);
    CLDTaskPtr updateIdentityPool(std::shared_ptr<CLDPersonaIdentityIdentityPool> request);

    const std::shared_ptr<CLDServiceConfiguration>& configuration() const { return configuration_; }

private:
    std::shared_ptr<CLDServiceConfiguration> configuration_;
    std::unique_ptr<CLDNetworking> networking_;
};
