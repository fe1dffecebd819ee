#pragma once
// Pre-signed URLs: a URL for one object request (bucket, key, method) that
// carries its own Signature Version 4 authentication in the query string, so
// that whoever holds it can make that one request until it expires, without
// holding credentials. Nothing is sent; the builder reads the credentials and
// the storage endpoint of its configuration, refreshes credentials that are
// about to expire, and computes.
//
// The URL carries the access key, the scope, the instant, the lifetime, the
// signed header names and the signature; never the secret key nor the
// signing key. A lifetime reaches at most seven days (604,800 seconds), and an
// expiry in the past is refused before anything is made.

#include "CLDCore/Service/CLDServiceManager.h"
#include "CLDCore/Utility/CLDTask.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <optional>
#include <string>

inline constexpr const char* CLDStoragePresignedURLErrorDomain =
    "com.walkietalkie.cld.CLDStoragePresignedURLErrorDomain";
enum CLDStoragePresignedURLErrorCode : int64_t {
    CLDStoragePresignedURLErrorAccessKeyIsNil = 1,
    CLDStoragePresignedURLErrorSecretKeyIsNil = 2,
    CLDStoragePresignedURLErrorBucketNameIsNil = 3,
    CLDStoragePresignedURLErrorKeyNameIsNil = 4,
    CLDStoragePresignedURLErrorInvalidExpiresDate = 5,
    CLDStoragePresignedURLErrorUnsupportedHTTPVerbs = 6,
    CLDStoragePresignedURLErrorEndpointIsNil = 7,
    CLDStoragePresignedURLErrorInvalidServiceType = 8,
    CLDStoragePresignedURLErrorCredentialProviderIsNil = 9,
    CLDStoragePresignedURLErrorInternalError = 10,
    CLDStoragePresignedURLErrorInvalidRequestParameters = 11,
};

// The longest lifetime of a pre-signed URL, in seconds.
inline constexpr int32_t CLDStoragePresignedURLMaximumExpiry = 604800;

// What one pre-signed URL is for.
class CLDStorageGetPreSignedURLRequest {
public:
    std::optional<std::string> bucket;
    std::optional<std::string> key;
    // GET, HEAD, PUT or DELETE (CLDHTTPMethod).
    int32_t HTTPMethod = 0;
    // When the URL stops working; in the future, less than seven days ahead.
    std::optional<platform::Date> expires;
    // When non-empty, the "Content-Type" / "Content-MD5" the URL's user must send (signed).
    std::optional<std::string> contentType;
    std::optional<std::string> contentMD5;
    // Credentials expiring sooner than this (seconds) are refreshed before signing.
    double minimumCredentialsExpirationInterval = 3000.0;

    // Extra query parameters: name to text, or the null placeholder for a
    // parameter written with an empty value.
    const platform::Value& internalRequestParameters() const { return parameters_; }
    void setInternalRequestParameters(platform::Value parameters) { parameters_ = std::move(parameters); }
    // Stores the value (nothing: the null placeholder) under the name.
    void setValueForRequestParameter(const std::optional<std::string>& value, const std::string& name);
    // A copy of the parameters, not shared with this request.
    platform::Value requestParameters() const { return parameters_.deepCopy(); }

    // The "versionId" parameter. Setting it does nothing for an empty value,
    // and keeps an entry that is already there (logged).
    std::optional<std::string> versionId() const;
    void setVersionId(const std::optional<std::string>& versionId);

private:
    platform::Value parameters_ = platform::Value::makeDictionary();
};

class CLDStoragePreSignedURLBuilder : public CLDService {
public:
    // The builder made (once) from the default service configuration; raises while there is none.
    static std::shared_ptr<CLDStoragePreSignedURLBuilder> defaultStoragePreSignedURLBuilder();
    static void registerStoragePreSignedURLBuilderWithConfiguration(
        const std::shared_ptr<CLDServiceConfiguration>& configuration, const std::string& key);
    static std::shared_ptr<CLDStoragePreSignedURLBuilder>
    StoragePreSignedURLBuilderForKey(const std::string& key);
    static void removeStoragePreSignedURLBuilderForKey(const std::string& key);

    // Keeps a copy of the configuration with the storage endpoint of its region (https).
    explicit CLDStoragePreSignedURLBuilder(const std::shared_ptr<CLDServiceConfiguration>& configuration);

    const std::shared_ptr<CLDServiceConfiguration>& configuration() const { return configuration_; }
    void setConfiguration(std::shared_ptr<CLDServiceConfiguration> configuration) {
        configuration_ = std::move(configuration);
    }

    // A task with the URL (text), or the error (CLDStoragePresignedURLErrorDomain,
    // or a failed refresh's own). Without a refresh the task is complete on return.
    CLDTaskPtr getPreSignedURL(const CLDStorageGetPreSignedURLRequest& request) const;

    // The signed query string for the key path on the host; nothing when the
    // provider has no keys or the method has no text. Bucket and key are not used.
    std::optional<std::string> generateQueryStringForSignatureV4(
        const std::string& bucket, const std::string& key,
        const std::shared_ptr<CLDCredentialsProvider>& credentialsProvider, int32_t httpMethod,
        const std::optional<std::string>& contentType, int32_t expireDuration,
        const platform::Value& requestParameters, const CLDEndpoint& endpoint, const std::string& keyPath,
        const std::string& host, const std::optional<std::string>& contentMD5) const;

private:
    std::shared_ptr<CLDServiceConfiguration> configuration_;
};
