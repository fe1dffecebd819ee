/*
 * Makes storage URLs that carry their signature in the query, so that their holder can use them
 * without having the credentials. getPreSignedURL validates the request, copies what it needs,
 * waits for a credentials refresh if one is due, and then chooses host and path and has
 * generateQueryStringForSignatureV4 sign them. The same host and path strings go into the
 * signature and the final URL, so they must not be changed in between. Failures come back as
 * failed tasks with a presigned URL error code. Shared builders live in one registry for the whole
 * process, looked up by key.
 */
#include "CLDStorage/PreSignedURL/CLDStoragePreSignedURL.h"

#include "CLDCore/Networking/CLDHTTPMethod.h"
#include "CLDCore/Service/CLDServiceRegistry.h"
#include "CLDCore/Signing/CLDCredentialsProvider.h"
#include "CLDCore/Signing/CLDSignatureSignerUtility.h"
#include "CLDCore/Signing/CLDSignatureV4Signer.h"
#include "CLDCore/Utility/CLDDateExtensions.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "CLDCore/Utility/CLDStringExtensions.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/http/HTTPHeaders.h"

#include <cmath>

using platform::Value;

namespace {

// Takes the place of the payload hash in the canonical request, as no body is at hand when the URL
// is signed.
constexpr const char* kUnsignedPayload = "UNSIGNED-PAYLOAD";
constexpr const char* kSecurityTokenParameter = "x-cld-security-token";

// Created on first use, which the language makes thread-safe for a local static, and never
// deleted, so it can still be used while other static objects are being destroyed. The lambda is
// how the registry makes a builder from a configuration.
CLDServiceRegistry<CLDStoragePreSignedURLBuilder>& registry() {
    static auto* instance = new CLDServiceRegistry<CLDStoragePreSignedURLBuilder>(
        [](const std::shared_ptr<CLDServiceConfiguration>& configuration) {
            return std::make_shared<CLDStoragePreSignedURLBuilder>(configuration);
        });
    return *instance;
}

platform::ErrorPtr presignError(CLDStoragePresignedURLErrorCode code, const std::string& message) {
    return platform::Error::withDescription(CLDStoragePresignedURLErrorDomain, code, message);
}

// Literal text in a query: every byte but the unreserved ones escaped, and an
// escape the text already holds is itself escaped, so the value that arrives
// is the value that was given.
std::string queryEncoded(std::string_view text) {
    return platform::percentEncode(text, platform::CharacterSet::unreserved());
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    return text && !text->empty() ? text : std::nullopt;
}

// A member the provider does not implement and an empty key both come back as no value, so callers
// need one test for a missing key. Any member other than AccessKey reads the secret key.
std::optional<std::string> providerKey(const CLDCredentialsProvider& provider, CLDCredentialsMember member) {
    if (!provider.implements(member))
        return std::nullopt;
    return nonEmpty(member == CLDCredentialsMember::AccessKey ? provider.accessKey() : provider.secretKey());
}

// The request's own checks, in their fixed order; the first failure wins.
platform::ErrorPtr validate(const CLDStorageGetPreSignedURLRequest& request,
                            const CLDServiceConfiguration& configuration) {
    const auto parameters = request.internalRequestParameters().asDictionary();
    if (parameters) {
        for (const auto& [name, value] : *parameters) {
            // Null values are allowed because setValueForRequestParameter stores null when it is
            // given no value.
            if (!name.isString() || !(value.isString() || value.isNull())) {
                return presignError(CLDStoragePresignedURLErrorInvalidRequestParameters,
                                    "requestParameters can only contain key-value pairs in NSString type.");
            }
        }
    }
    if (!configuration.endpoint())
        return presignError(CLDStoragePresignedURLErrorEndpointIsNil,
                            "endpoint in configuration can not be nil");
    if (configuration.endpoint()->serviceType() != CLDServiceStorage) {
        return presignError(CLDStoragePresignedURLErrorInvalidServiceType,
                            "Invalid serviceType: serviceType in endpoint must be CLDServiceStorage");
    }
    if (!configuration.credentialsProvider())
        return presignError(CLDStoragePresignedURLErrorCredentialProviderIsNil,
                            "credentialsProvider in configuration can not be nil");
    // This test and those for key and expires below are what let getPreSignedURL dereference the
    // three optionals without asking again.
    if (!nonEmpty(request.bucket))
        return presignError(CLDStoragePresignedURLErrorBucketNameIsNil,
                            "Storage bucket can not be nil or empty");
    if (!nonEmpty(request.key))
        return presignError(CLDStoragePresignedURLErrorKeyNameIsNil, "Storage key can not be nil or empty");
    if (!request.expires)
        return presignError(CLDStoragePresignedURLErrorInvalidExpiresDate, "expires can not be nil");
    // Tested again after the credentials refresh, since time passes in between. The upper limit on
    // the lifetime is tested only there.
    if (request.expires->timeIntervalSinceNow() < 0)
        return presignError(CLDStoragePresignedURLErrorInvalidExpiresDate, "expires can not be in past");
    // Any other method, POST included, is refused here, before a refresh is started for a URL that
    // could not be made.
    switch (request.HTTPMethod) {
    case CLDHTTPMethodGET:
    case CLDHTTPMethodHEAD:
    case CLDHTTPMethodPUT:
    case CLDHTTPMethodDELETE:
        break;
    default:
        return presignError(
            CLDStoragePresignedURLErrorUnsupportedHTTPVerbs,
            "unsupported HTTP Method, currently only support CLDHTTPMethodGET, CLDHTTPMethodPUT, "
            "CLDHTTPMethodHEAD, CLDHTTPMethodDELETE");
    }
    return nullptr;
}

// The provider's refresh when its credentials expire within the request's
// minimum (an unknown expiry counts as already expiring); else nothing to wait for.
CLDTaskPtr refreshIfExpiring(CLDCredentialsProvider& provider, double minimumInterval) {
    // Both members are needed: without an expiration there is nothing to compare, and without a
    // refresh nothing to start. The finished task lets the caller chain the URL stage in the same
    // way in either case.
    if (!provider.implements(CLDCredentialsMember::Expiration) ||
        !provider.implements(CLDCredentialsMember::Refresh))
        return CLDTask::taskWithResult({});
    const auto expiration = provider.expiration();
    const double remaining = expiration ? expiration->timeIntervalSinceNow() : 0;
    // With a minimum of 50 seconds, credentials with 30 left are refreshed and those with exactly
    // 50 left are not. An unknown expiry counts as 0 left, so it leads to a refresh only if the
    // minimum is above 0.
    return remaining < minimumInterval ? provider.refresh() : CLDTask::taskWithResult({});
}

} // namespace

// A missing value is stored as null under its name instead of removing the entry, and validate
// accepts such an entry.
void CLDStorageGetPreSignedURLRequest::setValueForRequestParameter(const std::optional<std::string>& value,
                                                                   const std::string& name) {
    parameters_.set(Value(name), value ? Value(*value) : Value::null());
}

// Reads the shared parameter dictionary, so it also finds a version stored through
// setValueForRequestParameter. An entry that is not text reads as no version.
std::optional<std::string> CLDStorageGetPreSignedURLRequest::versionId() const {
    const Value value = parameters_["versionId"];
    return value.isString() ? std::optional<std::string>(value.stringOr()) : std::nullopt;
}

// The first entry wins: if the parameters already hold a versionId, the call logs an error and
// changes nothing. A null or empty argument is ignored too, so this method cannot clear a version.
// Replacing one goes through setValueForRequestParameter, which has no such test.
void CLDStorageGetPreSignedURLRequest::setVersionId(const std::optional<std::string>& versionId) {
    if (!versionId || versionId->empty())
        return;
    if (parameters_.contains(Value("versionId"))) {
        CLDLog(CLDLogLevelError,
               "versionId ignored: entry already exists in requestParameters. Please update the versionId by "
               "calling setValue:forRequestParameters: method.");
        return;
    }
    parameters_.set(Value("versionId"), Value(*versionId));
}

std::shared_ptr<CLDStoragePreSignedURLBuilder>
CLDStoragePreSignedURLBuilder::defaultStoragePreSignedURLBuilder() {
    return registry().defaultService();
}

// The builder is constructed before the registry is asked about the key, so the configuration must
// not be null, whether or not the key is already in use.
void CLDStoragePreSignedURLBuilder::registerStoragePreSignedURLBuilderWithConfiguration(
    const std::shared_ptr<CLDServiceConfiguration>& configuration, const std::string& key) {
    registry().registerService(std::make_shared<CLDStoragePreSignedURLBuilder>(configuration), key);
}

std::shared_ptr<CLDStoragePreSignedURLBuilder>
CLDStoragePreSignedURLBuilder::StoragePreSignedURLBuilderForKey(const std::string& key) {
    return registry().serviceForKey(key);
}

void CLDStoragePreSignedURLBuilder::removeStoragePreSignedURLBuilderForKey(const std::string& key) {
    registry().removeServiceForKey(key);
}

// Keeps the configuration that copyServiceConfiguration returns and gives it a new storage
// endpoint for the same region. An endpoint the caller had set is therefore not used, and validate
// finds the service type it demands. The argument is dereferenced at once and must not be null.
CLDStoragePreSignedURLBuilder::CLDStoragePreSignedURLBuilder(
    const std::shared_ptr<CLDServiceConfiguration>& configuration)
    : configuration_(configuration->copyServiceConfiguration()) {
    configuration_->setEndpoint(
        std::make_shared<CLDEndpoint>(configuration_->regionType(), CLDServiceStorage, false));
}

// The task's result is the URL as text. The builder must be owned by a shared_ptr, as those in the
// registry are, because the continuation holds one to keep it alive until the URL stage has run.
CLDTaskPtr
CLDStoragePreSignedURLBuilder::getPreSignedURL(const CLDStorageGetPreSignedURLRequest& request) const {
    const auto configuration = configuration_;
    if (auto error = validate(request, *configuration))
        return CLDTask::taskWithError(error);
    const auto provider = configuration->credentialsProvider();
    const auto endpoint = configuration->endpoint();
    // What the URL stage needs, taken now: the caller may change or drop the request meanwhile.
    auto self = std::static_pointer_cast<const CLDStoragePreSignedURLBuilder>(shared_from_this());
    const std::string bucket = *request.bucket;
    const std::string key = *request.key;
    const int32_t method = request.HTTPMethod;
    const platform::Date expires = *request.expires;
    // Empty text becomes no value, so an empty content type or MD5 does not turn into a signed
    // header.
    const auto contentType = nonEmpty(request.contentType);
    const auto contentMD5 = nonEmpty(request.contentMD5);
    const Value parameters = request.requestParameters();
    return refreshIfExpiring(*provider, request.minimumCredentialsExpirationInterval)
        ->continueWithSuccessBlock([self, provider, endpoint, bucket, key, method, expires, contentType,
                                    contentMD5, parameters](const CLDTaskPtr&) -> Value {
            // The keys are looked at only after the refresh, because a provider may have none to
            // give until then. Testing them here also gives each missing key its own error code,
            // where the signing method would only return no query.
            if (!providerKey(*provider, CLDCredentialsMember::AccessKey)) {
                return Value(
                    CLDTask::taskWithError(presignError(CLDStoragePresignedURLErrorAccessKeyIsNil,
                                                        "accessKey in credentialsProvider can not be nil")));
            }
            if (!providerKey(*provider, CLDCredentialsMember::SecretKey)) {
                return Value(
                    CLDTask::taskWithError(presignError(CLDStoragePresignedURLErrorSecretKeyIsNil,
                                                        "secretKey in credentialsProvider can not be nil")));
            }
            // A bucket that can be a host label goes into the host; any other
            // leads the path. The key is encoded once, never decoded first.
            std::string keyPath;
            std::string host;
            // If the bucket "photos" qualifies, the key "cat.jpg" gives the host "photos." plus
            // the endpoint's host and the path "cat.jpg". If it does not, the host is the
            // endpoint's own and the path is "photos/cat.jpg".
            if (cld_isVirtualHostedStyleCompliant(bucket)) {
                keyPath = cld_URLEncodedObjectKey(key);
                host = bucket + "." + endpoint->hostName();
            } else {
                keyPath = cld_URLEncodedObjectKey(bucket) + "/" + cld_URLEncodedObjectKey(key);
                host = endpoint->hostName();
            }
            // Cut to whole seconds, not rounded: 3599.8 left becomes 3599, so the signed lifetime
            // is not longer than what was asked for. A remainder of -0.4 becomes negative zero,
            // which is not below 0, and so gives a lifetime of 0. Both range tests must stay ahead
            // of the cast to int32_t, which is undefined for a value that does not fit.
            const double seconds = std::trunc(expires.timeIntervalSinceNow());
            if (seconds > CLDStoragePresignedURLMaximumExpiry) {
                return Value(CLDTask::taskWithError(
                    presignError(CLDStoragePresignedURLErrorInvalidExpiresDate,
                                 "Invalid ExpiresDate, must be less than seven days in future")));
            }
            if (seconds < 0) { // passed while credentials were refreshed
                return Value(CLDTask::taskWithError(presignError(
                    CLDStoragePresignedURLErrorInvalidExpiresDate, "expires can not be in past")));
            }
            const auto query = self->generateQueryStringForSignatureV4(
                bucket, key, provider, method, contentType, static_cast<int32_t>(seconds), parameters,
                *endpoint, keyPath, host, contentMD5);
            if (!query) {
                return Value(CLDTask::taskWithError(presignError(CLDStoragePresignedURLErrorInternalError,
                                                                 "failed to generate queryString.")));
            }
            const std::string scheme = endpoint->useUnsafeURL() ? "http" : "https";
            return Value(scheme + "://" + host + "/" + keyPath + "?" + *query);
        });
}

// Works in a fixed order: the query without its signature, the canonical request over it, the
// string to sign with that request's hash, the derived key, and last the HMAC. Each step feeds the
// next, so a parameter added after the canonical request would not be covered by the signature.
// Both keys are read from the provider again here. A missing provider, key or method name gives no
// value.
std::optional<std::string> CLDStoragePreSignedURLBuilder::generateQueryStringForSignatureV4(
    const std::string& /*bucket*/, const std::string& /*key*/,
    const std::shared_ptr<CLDCredentialsProvider>& credentialsProvider, int32_t httpMethod,
    const std::optional<std::string>& contentType, int32_t expireDuration, const Value& requestParameters,
    const CLDEndpoint& endpoint, const std::string& keyPath, const std::string& host,
    const std::optional<std::string>& contentMD5) const {
    if (!credentialsProvider)
        return std::nullopt;
    const auto accessKey = providerKey(*credentialsProvider, CLDCredentialsMember::AccessKey);
    const auto secretKey = providerKey(*credentialsProvider, CLDCredentialsMember::SecretKey);
    const auto methodText = cld_stringWithHTTPMethod(httpMethod);
    if (!accessKey || !secretKey || !methodText)
        return std::nullopt;

    // One instant feeds both dates. Reading the clock twice around midnight could put one day in
    // the scope and another in the long date, and the signature would not verify. The clock is the
    // skew-corrected one because the service judges the date by its own time.
    const platform::Date now = cld_clockSkewFixedDate();
    const std::string shortDate = cld_stringValue(now, CLDShortDate1Format);
    const std::string longDate = cld_stringValue(now, CLDISO8601Date2Format);
    const std::string region = endpoint.regionName().value_or("");
    const std::string service = endpoint.serviceName().value_or("");
    // The scope appears in both the credential parameter and the string to sign, and the signing
    // key is derived from the same date, region and service. All three must agree for the
    // signature to match.
    const std::string scope = shortDate + "/" + region + "/" + service + "/" + CLDSignatureV4Terminator;

    platform::HTTPHeaders headers;
    // The headers set here are listed in X-Cld-SignedHeaders and bound by the signature. Whoever
    // uses a URL made with a content type or MD5 must send those headers with the same values.
    headers.set("host", host);
    if (const auto type = nonEmpty(contentType))
        headers.set("Content-Type", *type);
    if (const auto md5 = nonEmpty(contentMD5))
        headers.set("Content-MD5", *md5);

    std::string credential = *accessKey + "/" + scope;
    std::string escapedCredential;
    // The slashes between the parts are escaped for the query: a key K with scope D/R/S/T becomes
    // K%2FD%2FR%2FS%2FT. The scope itself keeps its plain slashes for the string to sign.
    for (const char c : credential)
        escapedCredential += c == '/' ? std::string("%2F") : std::string(1, c);

    std::string query;
    // Neither argument is escaped here, so callers pass text that is ready for a query. Each pair
    // leaves a trailing "&", which is why the signature can be added at the end without a
    // separator.
    const auto append = [&query](const std::string& name, const std::string& value) {
        query += name + "=" + value + "&";
    };
    append("X-Cld-Algorithm", CLDSignatureV4Algorithm);
    append("X-Cld-Credential", escapedCredential);
    append("X-Cld-Date", longDate);
    append("X-Cld-Expires", std::to_string(expireDuration));
    append("X-Cld-SignedHeaders", queryEncoded(CLDSignatureV4Signer::getSignedHeadersString(headers)));
    if (const auto parameters = requestParameters.asDictionary()) {
        // Names are encoded as well as values, since a "&" or "=" in either would otherwise be
        // read as the start of another pair or value.
        for (const auto& [name, value] : *parameters)
            append(queryEncoded(name.stringOr()), queryEncoded(value.stringOr()));
    }
    // Two queries are kept from here on: query is signed and returned, while loggableQuery goes
    // only to the debug log with the session token blanked out. Any other secret parameter added
    // later needs the same split.
    std::string loggableQuery = query;
    if (credentialsProvider->implements(CLDCredentialsMember::SessionKey)) {
        if (const auto token = nonEmpty(credentialsProvider->sessionKey())) {
            // Added before the canonical request is built, so the signature covers the token too.
            append(kSecurityTokenParameter, queryEncoded(*token));
            loggableQuery += std::string(kSecurityTokenParameter) + "=<redacted>&";
        }
    }

    // The leading slash matches the one getPreSignedURL puts between host and keyPath, so the
    // signed path is the path of the finished URL.
    const std::string path = "/" + keyPath;
    const std::string canonical =
        CLDSignatureV4Signer::getCanonicalizedRequest(*methodText, path, query, headers, kUnsignedPayload);
    CLDLog(CLDLogLevelDebug, "CLDS4 PresignedURL Canonical request: [%s]",
           CLDSignatureV4Signer::getCanonicalizedRequest(*methodText, path, loggableQuery, headers,
                                                         kUnsignedPayload)
               .c_str());
    // Four lines in this order: algorithm, long date, scope, and the hash of the canonical request
    // in hex. The date and scope repeat what the query states, which lets the service rebuild the
    // same text from the URL.
    const std::string stringToSign =
        std::string(CLDSignatureV4Algorithm) + "\n" + longDate + "\n" + scope + "\n" +
        CLDSignatureSignerUtility::hexEncode(CLDSignatureSignerUtility::hashString(canonical));
    CLDLog(CLDLogLevelDebug, "CLD4 PresignedURL String to Sign: [%s]", stringToSign.c_str());
    // The key is derived from the secret for one day, region and service, so the secret itself
    // does not sign the text directly.
    const CLDBytes signingKey = CLDSignatureV4Signer::getV4DerivedKey(*secretKey, shortDate, region, service);
    const std::string signature = CLDSignatureSignerUtility::hexEncode(
        CLDSignatureSignerUtility::sha256HMacWithData(cld_bytesOf(stringToSign), signingKey));
    // The signature comes last and stays out of the canonical request, since it cannot cover
    // itself.
    return query + "X-Cld-Signature=" + signature;
}
