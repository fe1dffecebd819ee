/*
 * Rewrites a form body into a signed one. interceptRequest splits the body into a name-to-value
 * map, adds the signing parameters, and passes the map through canonicalizedQueryString and
 * getV2StringToSign before the HMAC is taken. The map does the ordering, so parameters can be
 * added in any order, but they must all be in it before the canonical string is built.
 */
#include "CLDCore/Signing/CLDSignatureV2Signer.h"

#include "CLDCore/Signing/CLDSignatureSignerUtility.h"
#include "CLDCore/Signing/CLDSignatureV4Signer.h"
#include "CLDCore/Utility/CLDDateExtensions.h"
#include "CLDCore/Utility/CLDStringExtensions.h"
#include "platform/foundation/URL.h"

// The map iterates in ascending byte order of its names, so no sort is needed: {"B": "2", "A":
// "1"} gives "A=1&B=2", and an empty map gives an empty string.
std::string CLDSignatureV2Signer::canonicalizedQueryString(const std::map<std::string, std::string>& parameters) {
    std::string canonical;
    for (const auto& [name, value] : parameters) {
        if (!canonical.empty()) canonical += "&";
        canonical += cld_stringWithURLEncoding(name) + "=" + cld_stringWithURLEncoding(value);
    }
    return canonical;
}

std::string CLDSignatureV2Signer::getV2StringToSign(const platform::URLRequest& request, const std::string& canonicalizedQueryString) {
    const auto url = platform::URL::parse(request.url());
    std::string path = url ? url->path() : std::string();
    if (path.empty()) path = "/";
    return request.httpMethod() + "\n" + (url ? url->host().value_or("") : std::string()) + "\n" + path + "\n" + canonicalizedQueryString;
}

CLDTaskPtr CLDSignatureV2Signer::interceptRequest(const CLDMutableURLRequestPtr& request) {
    const auto& provider = credentialsProvider_;
    const auto accessKey = provider ? provider->accessKey() : std::nullopt;
    const auto secretKey = provider ? provider->secretKey() : std::nullopt;
    // A null provider also ends here, because both keys are then absent; the code below can
    // therefore use provider without another check.
    if (!accessKey || !secretKey)
        return CLDTask::taskWithError(platform::Error::withDescription(CLDSignatureErrorDomain, CLDSignatureErrorMissingCredentials,
                                                                       "Signature Version 2 needs an access key and a secret key."));
    std::map<std::string, std::string> parameters;
    const std::string body = request->httpBody() ? platform::stringFromData(*request->httpBody()) : std::string();
    size_t start = 0;
    // For "a=1&b" the pieces are [0,3) and [4,5); start then becomes 6 and the loop ends. An empty
    // body gives one empty piece, which is skipped.
    while (start <= body.size()) {
        const size_t end = std::min(body.find('&', start), body.size());
        const std::string piece = body.substr(start, end - start);
        if (!piece.empty()) {
            // Only the first "=" separates, so "a=b=c" stores "b=c" under "a". A name that occurs
            // twice keeps its last value.
            const size_t equals = piece.find('=');
            // The body's values are already encoded; canonicalisation decodes before encoding again.
            parameters[piece.substr(0, equals)] = equals == std::string::npos ? std::string() : piece.substr(equals + 1);
        }
        start = end + 1;
    }
    // Assigned after the body has been read, so these values replace body parameters of the same
    // name.
    parameters["SignatureMethod"] = "HmacSHA256";
    parameters["SignatureVersion"] = "2";
    parameters["CLDAccessKeyId"] = *accessKey;
    parameters["Timestamp"] = cld_stringValue(cld_clockSkewFixedDate(), "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'");
    if (provider->implements(CLDCredentialsMember::SessionKey))
        if (const auto token = provider->sessionKey()) parameters["SecurityToken"] = *token;
    const std::string canonical = canonicalizedQueryString(parameters);
    const std::string stringToSign = getV2StringToSign(*request, canonical);
    const auto signature = CLDSignatureSignerUtility::HMACSign(cld_bytesOf(stringToSign), *secretKey,
                                                               static_cast<int32_t>(CLDSignatureAlgorithm::HmacSHA256));
    // The body is the very string that was signed, with the signature added behind it; building it
    // anew from the map could let the two drift apart.
    request->setHTTPBody(platform::dataFromString(canonical + "&Signature=" + cld_stringWithURLEncoding(signature.value_or(""))));
    return CLDTask::taskWithResult({});
}
