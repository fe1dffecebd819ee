#pragma once
// Signs a query-protocol request with Signature Version 2, inside its form
// body: "SignatureMethod" (HmacSHA256), "SignatureVersion" (2), the access
// key ("CLDAccessKeyId"), a "Timestamp" (clock-skew corrected,
// yyyy-MM-dd'T'HH:mm:ss.SSS'Z') and, with a session token, "SecurityToken"
// join the body's parameters; the set is put in byte order, every name and
// value percent-encoded, and the base64 HMAC-SHA256 of
// "<method>\n<host>\n<path>\n<canonical parameters>" under the secret key is
// appended as "Signature". It stands where the Signature Version 4 signer
// would (after the date and user-agent interceptor).
//
// A provider without keys cannot sign this form: the request fails with
// CLDSignatureErrorMissingCredentials instead of leaving half-signed.
// Pieces of the body without "=" are kept as names with an empty value.

#include "CLDCore/Contracts/CLDEndpoint.h"
#include "CLDCore/Contracts/CLDNetworkingProtocols.h"
#include "CLDCore/Signing/CLDCredentialsProvider.h"

#include <map>
#include <memory>
#include <string>

class CLDSignatureV2Signer : public CLDNetworkingRequestInterceptorProtocol {
public:
    CLDSignatureV2Signer(std::shared_ptr<CLDCredentialsProvider> credentialsProvider, std::shared_ptr<CLDEndpoint> endpoint)
        : credentialsProvider_(std::move(credentialsProvider)), endpoint_(std::move(endpoint)) {}
    static std::shared_ptr<CLDSignatureV2Signer> signerWithCredentialsProvider(std::shared_ptr<CLDCredentialsProvider> provider,
                                                                              std::shared_ptr<CLDEndpoint> endpoint) {
        return std::make_shared<CLDSignatureV2Signer>(std::move(provider), std::move(endpoint));
    }

    // Rewrites the body at once (the task is already completed when this returns).
    CLDTaskPtr interceptRequest(const CLDMutableURLRequestPtr& request) override;
    std::shared_ptr<CLDCredentialsProvider> credentialsProvider() const override { return credentialsProvider_; }
    const std::shared_ptr<CLDEndpoint>& endpoint() const { return endpoint_; }
    void setEndpoint(std::shared_ptr<CLDEndpoint> endpoint) { endpoint_ = std::move(endpoint); }

    // Names in byte order, "name=value" each percent-encoded, joined by "&".
    static std::string canonicalizedQueryString(const std::map<std::string, std::string>& parameters);
    // "<method>\n<host>\n<decoded path, "/" when empty>\n<canonical>".
    static std::string getV2StringToSign(const platform::URLRequest& request, const std::string& canonicalizedQueryString);

private:
    const std::shared_ptr<CLDCredentialsProvider> credentialsProvider_;
    std::shared_ptr<CLDEndpoint> endpoint_;
};
