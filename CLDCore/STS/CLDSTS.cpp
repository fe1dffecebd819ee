/*
 * Runs the security-token operations. Each public operation hands its name and output class to
 * invokeRequest, which pairs a query-string request serializer with an XML response serializer and
 * posts through the client's own networking object. The answer is checked first by the base XML
 * serializer, then for an error document, and only then turned into a model. Errors from that step
 * reach the retry handler, which adds the service's own rules to the base decision. Clients are
 * made directly or kept by key in a shared registry, and each one works on its own copy of the
 * configuration.
 */
#include "CLDCore/STS/CLDSTS.h"

#include "CLDCore/Definitions/CLDQueryProtocol.h"
#include "CLDCore/Networking/CLDHTTPMethod.h"
#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDCore/Networking/CLDNetworkingRequestInterceptor.h"
#include "CLDCore/STS/Model/CLDSTSResources.h"
#include "CLDCore/Service/CLDServiceRegistry.h"
#include "CLDCore/Signing/CLDSignatureV4Signer.h"

#include <map>

using platform::Value;

const std::map<std::string, int64_t>& CLDSTSResponseSerializer::errorCodes() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* table = new std::map<std::string, int64_t>{
        {"IncompleteSignature", CLDSTSErrorIncompleteSignature},
        {"InvalidClientTokenId", CLDSTSErrorInvalidClientTokenId},
        {"MissingAuthenticationToken", CLDSTSErrorMissingAuthenticationToken},
        {"ExpiredTokenException", CLDSTSErrorExpiredToken},
        {"IDPCommunicationError", CLDSTSErrorIDPCommunicationError},
        {"IDPRejectedClaim", CLDSTSErrorIDPRejectedClaim},
        {"InvalidAuthorizationMessageException", CLDSTSErrorInvalidAuthorizationMessage},
        {"InvalidIdentityToken", CLDSTSErrorInvalidIdentityToken},
        {"MalformedPolicyDocument", CLDSTSErrorMalformedPolicyDocument},
        {"PackedPolicyTooLarge", CLDSTSErrorPackedPolicyTooLarge},
    };
    // The lookup is exact and case-sensitive, and the suffixes differ between entries:
    // "ExpiredTokenException" gives 4, while "ExpiredToken" would not be found.
    return *table;
}

int64_t CLDSTSResponseSerializer::errorCodeForName(const std::string& code) {
    const auto& table = errorCodes();
    const auto found = table.find(code);
    return found == table.end() ? CLDSTSErrorUnknown : found->second;
}

Value CLDSTSResponseSerializer::responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                                          const platform::URLRequest& originalRequest,
                                                          const platform::URLRequest& currentRequest, const Value& data,
                                                          platform::ErrorPtr* error) {
    // A local error pointer is used so that a base failure is noticed even when the caller passes
    // no error pointer.
    platform::ErrorPtr made;
    Value result = CLDXMLResponseSerializer::responseObjectForResponse(response, originalRequest, currentRequest, data, &made);
    if (made) {
        if (error) *error = made;
        return result;
    }
    // Without a dictionary there is neither an error document to look for nor fields to map, so
    // the value goes back unchanged.
    if (!result.isDictionary()) return result;
    // The error document is tested before any mapping, because otherwise it would be parsed as if
    // it were the operation's output. A Code of "IDPRejectedClaim" becomes code 6, and the whole
    // Error element travels as the error's user info.
    if (const Value problem = result["Error"]; problem.hasValue()) {
        if (error) *error = platform::Error::make(CLDSTSErrorDomain, errorCodeForName(problem["Code"].stringOr()), problem);
        return result;
    }
    if (!outputClass()) return result;
    // Mapping failures are reported through the caller's own error pointer, and the result is then
    // nil.
    if (auto model = CLDMapJSONAdapter::modelOfClass(*outputClass(), result, error)) return Value(model);
    return {};
}

CLDRetryType CLDSTSRequestRetryHandler::shouldRetry(uint32_t currentRetryCount, const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                                    const Value& data, const platform::ErrorPtr& error) {
    // The base handler decides first and its wish to retry wins. The rules below apply only when
    // it refuses, an error exists and retries remain: with a maximum of 3, a current count of 2
    // still gets here and 3 does not.
    const CLDRetryType base = CLDURLRequestRetryHandler::shouldRetry(currentRetryCount, response, data, error);
    if (base != CLDRetryTypeShouldNotRetry || currentRetryCount >= maxRetryCount() || !error) return base;
    // The test is a range over the enum, so codes 1, 2 and 3 refresh credentials while 0 and 4 to
    // 10 do not. A new code numbered inside that range would become retryable too.
    if (error->domain() == CLDSTSErrorDomain)
        return error->code() >= CLDSTSErrorIncompleteSignature && error->code() <= CLDSTSErrorMissingAuthenticationToken
                   ? CLDRetryTypeShouldRefreshCredentialsAndRetry
                   : CLDRetryTypeShouldNotRetry;
    // Version 4 signatures include the request time, so a wrong local clock can make a correct key
    // fail. Correcting the clock lets the next attempt be signed with a usable time.
    if (error->domain() == CLDGeneralErrorDomain && error->code() == CLDGeneralErrorSignatureDoesNotMatch)
        return CLDRetryTypeShouldCorrectClockSkewAndRetry;
    return CLDRetryTypeShouldNotRetry;
}

std::shared_ptr<CLDSTS> CLDSTS::defaultSTS() {
    return CLDServiceRegistry<CLDSTS>::shared().defaultService();
}

void CLDSTS::registerSTSWithConfiguration(const std::shared_ptr<CLDServiceConfiguration>& configuration, const std::string& key) {
    // The configuration must not be null, since the constructor dereferences it at once to make
    // its copy.
    CLDServiceRegistry<CLDSTS>::shared().registerService(std::make_shared<CLDSTS>(configuration), key);
}

std::shared_ptr<CLDSTS> CLDSTS::STSForKey(const std::string& key) {
    return CLDServiceRegistry<CLDSTS>::shared().serviceForKey(key);
}

void CLDSTS::removeSTSForKey(const std::string& key) {
    CLDServiceRegistry<CLDSTS>::shared().removeServiceForKey(key);
}

CLDSTS::CLDSTS(const std::shared_ptr<CLDServiceConfiguration>& configuration) : configuration_(configuration->copyServiceConfiguration()) {
    // One endpoint object serves the configuration, the signer and the base URL, so the host that
    // is signed for and the host that is called stay the same.
    auto endpoint = std::make_shared<CLDEndpoint>(configuration_->regionType(), CLDServiceSTS, false);
    configuration_->setEndpoint(endpoint);
    // The signer comes last because the signature covers the request's date, which has to be in
    // place before signing.
    configuration_->setRequestInterceptors(CLDNetworkingConfiguration::InterceptorList{
        std::make_shared<CLDNetworkingRequestInterceptor>(configuration_->userAgent()),
        CLDSignatureV4Signer::signerWithCredentialsProvider(configuration_->credentialsProvider(), endpoint)});
    configuration_->setBaseURL(endpoint->URL());
    // The limit given here is the maxRetryCount() that shouldRetry compares with the current
    // count.
    configuration_->setRetryHandler(std::make_shared<CLDSTSRequestRetryHandler>(configuration_->maxRetryCount()));
    // Built after all the setters, so networking starts from the completed configuration.
    networking_ = std::make_unique<CLDNetworking>(configuration_);
}

// The serializers are made anew for each call because they are bound to one operation. The output
// class is passed on by address and read when the answer arrives, so it must outlive the call.
CLDTaskPtr CLDSTS::invokeRequest(std::shared_ptr<CLDRequest> request, const std::string& operationName, const CLDModelClass& outputClass) {
    const Value& definition = CLDSTSResources::sharedInstance().JSONObject();
    return cld_invokeOperation(*networking_, std::move(request), CLDHTTPMethodPOST, {},
                               std::make_shared<CLDQueryStringRequestSerializer>(definition, operationName),
                               std::make_shared<CLDSTSResponseSerializer>(definition, operationName, &outputClass));
}

// In this and the following operations the compiler checks only the request type. The name string
// and the output class must be kept in step by hand, as the name selects the definition for both
// request and answer.
CLDTaskPtr CLDSTS::assumeRole(std::shared_ptr<CLDSTSAssumeRoleRequest> request) {
    return invokeRequest(std::move(request), "AssumeRole", CLDSTSAssumeRoleResponse::modelClass());
}
CLDTaskPtr CLDSTS::assumeRoleWithSAML(std::shared_ptr<CLDSTSAssumeRoleWithSAMLRequest> request) {
    return invokeRequest(std::move(request), "AssumeRoleWithSAML", CLDSTSAssumeRoleWithSAMLResponse::modelClass());
}
CLDTaskPtr CLDSTS::assumeRoleWithWebIdentity(std::shared_ptr<CLDSTSAssumeRoleWithWebIdentityRequest> request) {
    return invokeRequest(std::move(request), "AssumeRoleWithWebIdentity", CLDSTSAssumeRoleWithWebIdentityResponse::modelClass());
}
CLDTaskPtr CLDSTS::decodeAuthorizationMessage(std::shared_ptr<CLDSTSDecodeAuthorizationMessageRequest> request) {
    return invokeRequest(std::move(request), "DecodeAuthorizationMessage", CLDSTSDecodeAuthorizationMessageResponse::modelClass());
}
CLDTaskPtr CLDSTS::getFederationToken(std::shared_ptr<CLDSTSGetFederationTokenRequest> request) {
    return invokeRequest(std::move(request), "GetFederationToken", CLDSTSGetFederationTokenResponse::modelClass());
}
CLDTaskPtr CLDSTS::getSessionToken(std::shared_ptr<CLDSTSGetSessionTokenRequest> request) {
    return invokeRequest(std::move(request), "GetSessionToken", CLDSTSGetSessionTokenResponse::modelClass());
}
