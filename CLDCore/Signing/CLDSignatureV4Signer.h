#pragma once
// Signs every cloud request with Signature Version 4: HMAC-SHA256 over a
// canonical form of the request, under a key derived from the secret key,
// the day, the region and the service. It is the last interceptor of a
// client, so it sees the finished request with its "X-Cld-Date".
//
// Two forms, chosen by the endpoint's service: object storage signs the
// payload hash into "x-cld-content-sha256" and streams bodies as signed
// "cld-chunked" data; every other service uses the header form. Both take
// their signing instant from the request's "X-Cld-Date", so one send carries
// one instant. A request whose provider should have keys but has none fails;
// only a provider without key members (anonymous) sends requests unsigned.
// Secrets never reach the log: the canonical request is logged with the
// session token and customer keys masked, and neither keys nor bodies are.

#include "platform/foundation/Mutex.h"
#include "CLDCore/Contracts/CLDEndpoint.h"
#include "CLDCore/Contracts/CLDNetworkingProtocols.h"
#include "CLDCore/Signing/CLDCredentialsProvider.h"
#include "CLDCore/Signing/CLDSignatureSignerUtility.h"
#include "platform/http/HTTPHeaders.h"

#include <memory>
#include <mutex>

inline constexpr const char* CLDSignatureErrorDomain = "com.walkietalkie.cld.CLDSignatureErrorDomain";
enum CLDSignatureErrorType : int64_t {
    // The provider offers key members but has no keys to sign with.
    CLDSignatureErrorMissingCredentials = 1,
    // The request's "X-Cld-Date" cannot be read.
    CLDSignatureErrorInvalidDate = 2,
    // The request's URL cannot be read.
    CLDSignatureErrorInvalidURL = 3,
};

inline constexpr const char* CLDSignatureV4Algorithm = "CLD4-HMAC-SHA256";
inline constexpr const char* CLDSignatureV4Terminator = "cld4_request";
inline constexpr const char* CLDSignatureV4KeyPrefix = "CLD4";
inline constexpr const char* CLDSignatureV4StreamingPayload = "STREAMING-CLD4-HMAC-SHA256-PAYLOAD";

class CLDSignatureV4Signer : public CLDNetworkingRequestInterceptorProtocol {
public:
    CLDSignatureV4Signer(std::shared_ptr<CLDCredentialsProvider> credentialsProvider, std::shared_ptr<CLDEndpoint> endpoint)
        : credentialsProvider_(std::move(credentialsProvider)), endpoint_(std::move(endpoint)) {}
    static std::shared_ptr<CLDSignatureV4Signer> signerWithCredentialsProvider(std::shared_ptr<CLDCredentialsProvider> provider,
                                                                              std::shared_ptr<CLDEndpoint> endpoint);

    // Signs the request at once (the task is already completed when this returns).
    CLDTaskPtr interceptRequest(const CLDMutableURLRequestPtr& request) override;
    std::shared_ptr<CLDCredentialsProvider> credentialsProvider() const override { return credentialsProvider_; }

    std::shared_ptr<CLDEndpoint> endpoint() const;
    void setEndpoint(std::shared_ptr<CLDEndpoint> endpoint);

    // The storage form: prepares the request (payload headers, chunked body)
    // and gives the "Authorization" value, or nothing with *error set.
    std::optional<std::string> signStorageRequestV4(platform::URLRequest& request, platform::ErrorPtr* error) const;
    // The header form: the "Authorization" value; nothing and no error when
    // the provider has no key members (the request leaves unsigned).
    std::optional<std::string> signRequestV4(platform::URLRequest& request, platform::ErrorPtr* error) const;

    static std::string getCanonicalizedRequest(const std::string& method, const std::string& path, const std::string& query,
                                               const platform::HTTPHeaders& headers, const std::string& contentSha256);
    static std::string getCanonicalizedQueryString(const std::string& query);
    static std::string getCanonicalizedHeaderString(const platform::HTTPHeaders& headers);
    static std::string getSignedHeadersString(const platform::HTTPHeaders& headers);
    static CLDBytes getV4DerivedKey(const std::string& secret, const std::string& dateStamp, const std::string& region,
                                    const std::string& service);

private:
    const std::shared_ptr<CLDCredentialsProvider> credentialsProvider_;
    mutable platform::Mutex endpointMutex_;
    std::shared_ptr<CLDEndpoint> endpoint_ WT_GUARDED_BY(endpointMutex_);
};
