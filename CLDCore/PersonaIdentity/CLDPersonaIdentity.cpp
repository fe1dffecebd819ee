/*
 * Client for a JSON identity service. The operation methods, stamped out by a macro, pass their
 * typed input and operation name to invokeRequest(), which posts it through networking_ with a
 * pair of serializers built for that operation. On the way back the response serializer yields a
 * model, a plain dictionary or an error in the service's own domain, and the retry handler uses
 * that error's code to decide whether fresh credentials are worth another attempt. The constructor
 * wires signer, endpoint and retry handler into a configuration before networking_ is built from
 * it. Clients can be kept in a shared registry under string keys.
 */
#include "CLDCore/PersonaIdentity/CLDPersonaIdentity.h"

#include "CLDCore/Networking/CLDHTTPMethod.h"
#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDCore/Networking/CLDNetworkingRequestInterceptor.h"
#include "CLDCore/PersonaIdentity/Model/CLDPersonaIdentityResources.h"
#include "CLDCore/Service/CLDServiceRegistry.h"
#include "CLDCore/Signing/CLDSignatureV4Signer.h"

#include <map>

using platform::Value;

// Maps the error names used by the service to codes in CLDPersonaIdentityErrorDomain. The
// function-local static is built once, on the first call, even if several threads arrive together,
// and is only read afterwards.
const std::map<std::string, int64_t>& CLDPersonaIdentityResponseSerializer::errorCodes() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* table = new std::map<std::string, int64_t>{
        {"IncompleteSignature", CLDPersonaIdentityErrorIncompleteSignature},
        {"InvalidClientTokenId", CLDPersonaIdentityErrorInvalidClientTokenId},
        {"MissingAuthenticationToken", CLDPersonaIdentityErrorMissingAuthenticationToken},
        {"DeveloperUserAlreadyRegisteredException", CLDPersonaIdentityErrorDeveloperUserAlreadyRegistered},
        {"ExternalServiceException", CLDPersonaIdentityErrorExternalService},
        {"InternalErrorException", CLDPersonaIdentityErrorInternalError},
        {"InvalidIdentityPoolConfigurationException", CLDPersonaIdentityErrorInvalidIdentityPoolConfiguration},
        {"InvalidParameterException", CLDPersonaIdentityErrorInvalidParameter},
        {"LimitExceededException", CLDPersonaIdentityErrorLimitExceeded},
        {"NotAuthorizedException", CLDPersonaIdentityErrorNotAuthorized},
        {"ResourceConflictException", CLDPersonaIdentityErrorResourceConflict},
        {"ResourceNotFoundException", CLDPersonaIdentityErrorResourceNotFound},
        {"TooManyRequestsException", CLDPersonaIdentityErrorTooManyRequests},
    };
    return *table;
}

// The match is exact and case-sensitive. An unlisted name gives nullopt, leaving the choice of a
// fallback code to the caller.
std::optional<int64_t> CLDPersonaIdentityResponseSerializer::errorCodeForName(const std::string& name) {
    const auto& table = errorCodes();
    const auto found = table.find(name);
    return found == table.end() ? std::nullopt : std::optional<int64_t>(found->second);
}

// Layers the service's own errors over the base JSON parsing, from the most general failure to the
// most specific result. A non-nil return does not mean success: several error paths hand back the
// parsed body as well, so callers must look at the error.
Value CLDPersonaIdentityResponseSerializer::responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                                                      const platform::URLRequest& originalRequest,
                                                                      const platform::URLRequest& currentRequest, const Value& data,
                                                                      platform::ErrorPtr* error) {
    // The base error is kept in a local because it steers the steps below even when the caller
    // passed no error pointer, and because a more specific service error may replace it.
    platform::ErrorPtr made;
    Value result = CLDJSONResponseSerializer::responseObjectForResponse(response, originalRequest, currentRequest, data, &made);
    // A base error in the general domain with a known code is final. CLDGeneralErrorUnknown is
    // not, since the body may still name the real cause in "__type".
    const bool general = made && made->domain() == CLDGeneralErrorDomain && made->code() != CLDGeneralErrorUnknown;
    if (general || !result.isDictionary()) {
        if (error && made) *error = made;
        return result;
    }
    // A "__type" entry marks the body as an error whatever else it holds. If errorTypeName()
    // yields "LimitExceededException", the code is CLDPersonaIdentityErrorLimitExceeded; a name
    // missing from the table still produces an error, with CLDPersonaIdentityErrorUnknown. The
    // body travels along in the error so that its details are not lost.
    if (const Value type = result["__type"]; type.hasValue()) {
        if (error)
            *error = platform::Error::make(CLDPersonaIdentityErrorDomain,
                                           errorCodeForName(errorTypeName(type)).value_or(CLDPersonaIdentityErrorUnknown), result);
        return result;
    }
    // The body gave no better explanation, so the base error held back above is reported after
    // all.
    if (made) {
        if (error) *error = made;
        return result;
    }
    // Operations declared without an output model, such as deleteIdentityPool, answer with the
    // parsed dictionary itself. For the others, a body that cannot be mapped gives a nil value.
    if (!outputClass()) return result;
    if (auto model = CLDMapJSONAdapter::modelOfClass(*outputClass(), result, error)) return Value(model);
    return {};
}

// Adds one case to the base policy: a request refused because of its signature or token may
// succeed with new credentials. The base decision wins whenever it already asks for some kind of
// retry.
CLDRetryType CLDPersonaIdentityRequestRetryHandler::shouldRetry(uint32_t currentRetryCount,
                                                                const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                                                const Value& data, const platform::ErrorPtr& error) {
    const CLDRetryType base = CLDURLRequestRetryHandler::shouldRetry(currentRetryCount, response, data, error);
    if (base != CLDRetryTypeShouldNotRetry) return base;
    // With a maximum of 3, counts 0, 1 and 2 may refresh and 3 may not, so credentials that keep
    // failing cannot loop forever. The code test is a numeric range, so it relies on the constants
    // from IncompleteSignature to MissingAuthenticationToken staying adjacent; a code placed
    // between them would also trigger a refresh.
    if (error && error->domain() == CLDPersonaIdentityErrorDomain && currentRetryCount < maxRetryCount() &&
        error->code() >= CLDPersonaIdentityErrorIncompleteSignature && error->code() <= CLDPersonaIdentityErrorMissingAuthenticationToken)
        return CLDRetryTypeShouldRefreshCredentialsAndRetry;
    return CLDRetryTypeShouldNotRetry;
}

std::shared_ptr<CLDPersonaIdentity> CLDPersonaIdentity::defaultPersonaIdentity() {
    return CLDServiceRegistry<CLDPersonaIdentity>::shared().defaultService();
}

// The client is constructed before the registry is called, so its setup is carried out whether or
// not the key is already in use.
void CLDPersonaIdentity::registerPersonaIdentityWithConfiguration(const std::shared_ptr<CLDServiceConfiguration>& configuration, const std::string& key) {
    CLDServiceRegistry<CLDPersonaIdentity>::shared().registerService(std::make_shared<CLDPersonaIdentity>(configuration), key);
}

std::shared_ptr<CLDPersonaIdentity> CLDPersonaIdentity::PersonaIdentityForKey(const std::string& key) {
    return CLDServiceRegistry<CLDPersonaIdentity>::shared().serviceForKey(key);
}

// A caller that still holds the shared pointer keeps its client alive and usable after the
// removal.
void CLDPersonaIdentity::removePersonaIdentityForKey(const std::string& key) {
    CLDServiceRegistry<CLDPersonaIdentity>::shared().removeServiceForKey(key);
}

// The configuration is dereferenced at once and must not be null. The setters below are called on
// the result of copyServiceConfiguration(), not on the object the caller passed in.
CLDPersonaIdentity::CLDPersonaIdentity(const std::shared_ptr<CLDServiceConfiguration>& configuration)
    : configuration_(configuration->copyServiceConfiguration()) {
    // Made first because three later steps need it: the configuration, the signer and the base URL
    // all take this same endpoint, so requests are signed for the place they are sent to.
    auto endpoint = std::make_shared<CLDEndpoint>(configuration_->regionType(), CLDServicePersonaIdentity, false);
    configuration_->setEndpoint(endpoint);
    // The signer is listed after the user-agent interceptor. Keep it last when adding others,
    // since a signature can only cover what the request contains when it is computed.
    configuration_->setRequestInterceptors(CLDNetworkingConfiguration::InterceptorList{
        std::make_shared<CLDNetworkingRequestInterceptor>(configuration_->userAgent()),
        CLDSignatureV4Signer::signerWithCredentialsProvider(configuration_->credentialsProvider(), endpoint)});
    configuration_->setBaseURL(endpoint->URL());
    // The handler gets its limit from the configuration here; shouldRetry() compares the retry
    // count with it before asking for a credential refresh.
    configuration_->setRetryHandler(std::make_shared<CLDPersonaIdentityRequestRetryHandler>(configuration_->maxRetryCount()));
    configuration_->setHeaders(CLDHeaderDictionary{{"Content-Type", CLDPersonaIdentityContentType}});
    // Built last, once the configuration is complete.
    networking_ = std::make_unique<CLDNetworking>(configuration_);
}

// The operation is chosen by a header rather than by a path: for getId, X-Cld-Target is the target
// prefix followed by ".GetId". Both serializers receive the same definition and operation name, so
// the request and its reply are read against the same entry. A null outputClass asks for the plain
// dictionary instead of a model.
CLDTaskPtr CLDPersonaIdentity::invokeRequest(std::shared_ptr<CLDRequest> request, const std::string& operationName,
                                             const CLDModelClass* outputClass) {
    const Value& definition = CLDPersonaIdentityResources::sharedInstance().JSONObject();
    return cld_invokeOperation(*networking_, std::move(request), CLDHTTPMethodPOST,
                               CLDHeaderDictionary{{"X-Cld-Target", std::string(CLDPersonaIdentityTargetPrefix) + "." + operationName}},
                               std::make_shared<CLDJSONRequestSerializer>(definition, operationName),
                               std::make_shared<CLDPersonaIdentityResponseSerializer>(definition, operationName, outputClass));
}

// Name is turned into a string and never checked by the compiler, so a misspelling builds and
// shows up only when the operation is used. It must be spelled as the service and the JSON
// definition know it: selector getId goes with Name GetId, which is sent as "GetId".
#define CLD_PERSONA_OPERATION(selector, Name, Input, Output)                                                                     \
    CLDTaskPtr CLDPersonaIdentity::selector(std::shared_ptr<Input> request) { return invokeRequest(std::move(request), #Name, Output); }

// To add an operation, add a row here with its input type and the address of its output's model
// class, or nullptr when the reply carries no model, as for the delete, unlink and
// setIdentityPoolRoles rows. updateIdentityPool takes the same type that describeIdentityPool
// returns, so a fetched pool can be modified and passed straight back.
CLD_PERSONA_OPERATION(createIdentityPool, CreateIdentityPool, CLDPersonaIdentityCreateIdentityPoolInput, &CLDPersonaIdentityIdentityPool::modelClass())
CLD_PERSONA_OPERATION(deleteIdentityPool, DeleteIdentityPool, CLDPersonaIdentityDeleteIdentityPoolInput, nullptr)
CLD_PERSONA_OPERATION(describeIdentity, DescribeIdentity, CLDPersonaIdentityDescribeIdentityInput, &CLDPersonaIdentityIdentityDescription::modelClass())
CLD_PERSONA_OPERATION(describeIdentityPool, DescribeIdentityPool, CLDPersonaIdentityDescribeIdentityPoolInput, &CLDPersonaIdentityIdentityPool::modelClass())
CLD_PERSONA_OPERATION(getCredentialsForIdentity, GetCredentialsForIdentity, CLDPersonaIdentityGetCredentialsForIdentityInput,
                      &CLDPersonaIdentityGetCredentialsForIdentityResponse::modelClass())
CLD_PERSONA_OPERATION(getId, GetId, CLDPersonaIdentityGetIdInput, &CLDPersonaIdentityGetIdResponse::modelClass())
CLD_PERSONA_OPERATION(getIdentityPoolRoles, GetIdentityPoolRoles, CLDPersonaIdentityGetIdentityPoolRolesInput,
                      &CLDPersonaIdentityGetIdentityPoolRolesResponse::modelClass())
CLD_PERSONA_OPERATION(getOpenIdToken, GetOpenIdToken, CLDPersonaIdentityGetOpenIdTokenInput, &CLDPersonaIdentityGetOpenIdTokenResponse::modelClass())
CLD_PERSONA_OPERATION(getOpenIdTokenForDeveloperIdentity, GetOpenIdTokenForDeveloperIdentity, CLDPersonaIdentityGetOpenIdTokenForDeveloperIdentityInput,
                      &CLDPersonaIdentityGetOpenIdTokenForDeveloperIdentityResponse::modelClass())
CLD_PERSONA_OPERATION(listIdentities, ListIdentities, CLDPersonaIdentityListIdentitiesInput, &CLDPersonaIdentityListIdentitiesResponse::modelClass())
CLD_PERSONA_OPERATION(listIdentityPools, ListIdentityPools, CLDPersonaIdentityListIdentityPoolsInput,
                      &CLDPersonaIdentityListIdentityPoolsResponse::modelClass())
CLD_PERSONA_OPERATION(lookupDeveloperIdentity, LookupDeveloperIdentity, CLDPersonaIdentityLookupDeveloperIdentityInput,
                      &CLDPersonaIdentityLookupDeveloperIdentityResponse::modelClass())
CLD_PERSONA_OPERATION(mergeDeveloperIdentities, MergeDeveloperIdentities, CLDPersonaIdentityMergeDeveloperIdentitiesInput,
                      &CLDPersonaIdentityMergeDeveloperIdentitiesResponse::modelClass())
CLD_PERSONA_OPERATION(setIdentityPoolRoles, SetIdentityPoolRoles, CLDPersonaIdentitySetIdentityPoolRolesInput, nullptr)
CLD_PERSONA_OPERATION(unlinkDeveloperIdentity, UnlinkDeveloperIdentity, CLDPersonaIdentityUnlinkDeveloperIdentityInput, nullptr)
CLD_PERSONA_OPERATION(unlinkIdentity, UnlinkIdentity, CLDPersonaIdentityUnlinkIdentityInput, nullptr)
CLD_PERSONA_OPERATION(updateIdentityPool, UpdateIdentityPool, CLDPersonaIdentityIdentityPool, &CLDPersonaIdentityIdentityPool::modelClass())
