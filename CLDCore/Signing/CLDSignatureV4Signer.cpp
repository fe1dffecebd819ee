/*
 * Turns a request into its canonical text, signs that text and puts the result into
 * "Authorization". interceptRequest settles the host, token and endpoint, then hands over to
 * signStorageRequestV4 or signRequestV4; both read the URL and the instant through signingParts
 * and meet again in sign. Headers are signed as they stand when sign runs, so header changes come
 * before it, apart from "Authorization" itself. The storage form also passes the resulting key,
 * scope and signature to the stream that signs a streamed body chunk by chunk.
 */
#include "CLDCore/Signing/CLDSignatureV4Signer.h"

#include "CLDCore/Signing/CLDStorageChunkedEncodingInputStream.h"
#include "CLDCore/Utility/CLDDateExtensions.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "CLDCore/Utility/CLDStringExtensions.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/URL.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

using platform::ErrorPtr;

namespace {

// What signing needs from the URL and the date header. date and dateStamp come from one instant,
// so the day in the scope and in the derived key agrees with the time in the string to sign.
struct SigningParts {
    std::string host;
    std::string path; // as encoded in the URL
    std::string query;
    std::string date;      // the request's "X-Cld-Date"
    std::string dateStamp; // its day
};

ErrorPtr signatureError(int64_t code, const std::string& description) {
    return platform::Error::withDescription(CLDSignatureErrorDomain, code, description);
}

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 0x7F.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Header fields sorted by lower-cased name (the case-insensitive order).
std::vector<std::pair<std::string, std::string>> sortedLowercased(const platform::HTTPHeaders& headers) {
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& [name, value] : headers.fields()) fields.emplace_back(lowercased(std::string(name)), value);
    // The canonical header block and the signed-header list are both built from this order, which
    // keeps the names in the list in step with the lines of the block.
    std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return fields;
}

// Expects a name already in lower case. The second test matches "customer-key" anywhere in the
// name, so longer header names that contain it are masked as well.
bool isSecretHeader(const std::string& lowerName) {
    return lowerName == "x-cld-security-token" || lowerName.find("customer-key") != std::string::npos;
}

// The canonical request as it may be logged: secret header values masked.
std::string loggableCanonicalRequest(const std::string& method, const std::string& path, const std::string& query,
                                     const platform::HTTPHeaders& headers, const std::string& payloadHash) {
    // Masks a copy and sends it through the same canonicalisation, so the log shows the layout
    // that is signed. Once a value has been masked, hashing the logged text no longer gives the
    // digest found in the string to sign.
    platform::HTTPHeaders masked;
    for (const auto& [name, value] : headers.fields()) masked.set(name, isSecretHeader(lowercased(std::string(name))) ? "<redacted>" : value);
    return CLDSignatureV4Signer::getCanonicalizedRequest(method, path, query, masked, payloadHash);
}

// Reads URL parts and the signing instant; stamps "X-Cld-Date" itself when
// no interceptor did, so that the request still carries one instant.
std::optional<SigningParts> signingParts(platform::URLRequest& request, ErrorPtr* error) {
    const auto url = platform::URL::parse(request.url());
    // The host is required as well as a readable URL: a relative URL such as "/a" parses to
    // something without a host and is refused.
    if (!url || !url->host()) {
        *error = signatureError(CLDSignatureErrorInvalidURL, "The request's URL cannot be signed.");
        return std::nullopt;
    }
    SigningParts parts;
    parts.host = *url->host();
    parts.path = url->percentEncodedPath();
    parts.query = url->query().value_or("");
    // A date already on the request is kept, and the clock is read only when there is none. The
    // new value is written back at once so that it is among the headers signed later.
    auto date = request.valueForHTTPHeaderField("X-Cld-Date");
    if (!date) {
        date = cld_stringValue(cld_clockSkewFixedDate(), CLDISO8601Date2Format);
        request.setValue(*date, "X-Cld-Date");
    }
    // The text is parsed even when it was written just above; the day is then derived from the
    // parsed instant rather than cut out of the string.
    const auto instant = cld_dateFromString(*date, CLDISO8601Date2Format);
    if (!instant) {
        *error = signatureError(CLDSignatureErrorInvalidDate, "The request's X-Cld-Date cannot be read.");
        return std::nullopt;
    }
    parts.date = *date;
    parts.dateStamp = cld_stringValue(*instant, CLDShortDate1Format);
    return parts;
}

std::string hexSHA256(std::span<const uint8_t> bytes) {
    return CLDSignatureSignerUtility::hexEncode(CLDSignatureSignerUtility::hash(bytes));
}

// The storage form needs more than the header value: scope, key and signature seed the chunk
// signatures of a streamed body.
struct Signature {
    std::string authorization;
    std::string signature;
    std::string scope;
    CLDBytes key;
};

Signature sign(const SigningParts& parts, const std::string& method, const std::string& path, const platform::HTTPHeaders& headers,
               const std::string& payloadHash, const std::string& accessKey, const std::string& secretKey, const CLDEndpoint& endpoint) {
    // An endpoint without a region or service name leaves that part of the scope empty, as in
    // "<day>//<service>/cld4_request". The derived key receives the same empty text, so scope and
    // key still agree.
    const std::string region = endpoint.regionName().value_or("");
    const std::string service = endpoint.serviceName().value_or("");
    Signature result;
    result.scope = parts.dateStamp + "/" + region + "/" + service + "/" + CLDSignatureV4Terminator;
    const std::string canonical = CLDSignatureV4Signer::getCanonicalizedRequest(method, path, parts.query, headers, payloadHash);
    CLDLog(CLDLogLevelDebug, "Canonical request: [%s]", loggableCanonicalRequest(method, path, parts.query, headers, payloadHash).c_str());
    // The canonical request enters only as its hash. The full date and the scope stand beside it,
    // which ties the signature to one instant, region and service.
    const std::string stringToSign = std::string(CLDSignatureV4Algorithm) + "\n" + parts.date + "\n" + result.scope + "\n" +
                                     hexSHA256(cld_bytesOf(canonical));
    CLDLog(CLDLogLevelDebug, "CLD4 String to Sign: [%s]", stringToSign.c_str());
    // Uses the same day, region and service as the scope above; a change to one of them must reach
    // both places, or the service derives a different key from the scope it reads.
    result.key = CLDSignatureV4Signer::getV4DerivedKey(secretKey, parts.dateStamp, region, service);
    result.signature = CLDSignatureSignerUtility::hexEncode(CLDSignatureSignerUtility::sha256HMacWithData(cld_bytesOf(stringToSign), result.key));
    result.authorization = std::string(CLDSignatureV4Algorithm) + " Credential=" + accessKey + "/" + result.scope +
                           ", SignedHeaders=" + CLDSignatureV4Signer::getSignedHeadersString(headers) + ", Signature=" + result.signature;
    return result;
}

bool startsWith(const std::string& text, std::initializer_list<const char*> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const char* prefix) { return text.starts_with(prefix); });
}

} // namespace

std::shared_ptr<CLDSignatureV4Signer> CLDSignatureV4Signer::signerWithCredentialsProvider(std::shared_ptr<CLDCredentialsProvider> provider,
                                                                                         std::shared_ptr<CLDEndpoint> endpoint) {
    return std::make_shared<CLDSignatureV4Signer>(std::move(provider), std::move(endpoint));
}

// Gives out a shared pointer copied under the lock. A caller keeps its endpoint alive and
// unchanged in identity even if setEndpoint replaces the member meanwhile.
std::shared_ptr<CLDEndpoint> CLDSignatureV4Signer::endpoint() const {
    platform::MutexLock lock(endpointMutex_);
    return endpoint_;
}

void CLDSignatureV4Signer::setEndpoint(std::shared_ptr<CLDEndpoint> endpoint) {
    platform::MutexLock lock(endpointMutex_);
    endpoint_ = std::move(endpoint);
}

CLDTaskPtr CLDSignatureV4Signer::interceptRequest(const CLDMutableURLRequestPtr& request) {
    // Set, never added: a "Host" already present would otherwise become "h, h".
    if (const auto url = platform::URL::parse(request->url()); url && url->host()) request->setValue(*url->host(), "Host");
    // An authorization left from an earlier send would otherwise be counted among the signed
    // headers and then be replaced, so the signed header would no longer match the one sent.
    request->removeValue("Authorization");
    // The token is settled before signing because it is a signed header. A provider that supports
    // tokens but has none now also clears an old one, so a token from earlier credentials does not
    // travel with new keys. A provider without that member leaves the header alone.
    if (credentialsProvider_ && credentialsProvider_->implements(CLDCredentialsMember::SessionKey)) {
        if (const auto token = credentialsProvider_->sessionKey()) {
            request->setValue(*token, "X-Cld-Security-Token");
        } else {
            request->removeValue("X-Cld-Security-Token");
        }
    }
    const auto signingEndpoint = endpoint();
    ErrorPtr error;
    // A missing endpoint takes the second branch, where a provider with key members gets an error
    // and one without them leaves the request unsigned.
    const std::optional<std::string> authorization = signingEndpoint && signingEndpoint->serviceType() == CLDServiceStorage
                                                         ? signStorageRequestV4(*request, &error)
                                                         : signRequestV4(*request, &error);
    // The error decides, not the empty result: signRequestV4 may return nothing without an error,
    // and the request then succeeds without an "Authorization" header.
    if (error) return CLDTask::taskWithError(error);
    if (authorization) request->setValue(*authorization, "Authorization");
    return CLDTask::taskWithResult({});
}

std::optional<std::string> CLDSignatureV4Signer::signStorageRequestV4(platform::URLRequest& request, ErrorPtr* error) const {
    const auto signingEndpoint = endpoint();
    // Key members that the provider does not implement count as absent keys. Here that is an
    // error, whereas signRequestV4 lets such a request through unsigned.
    const auto accessKey = credentialsProvider_ && credentialsProvider_->implements(CLDCredentialsMember::AccessKey)
                               ? credentialsProvider_->accessKey() : std::nullopt;
    const auto secretKey = credentialsProvider_ && credentialsProvider_->implements(CLDCredentialsMember::SecretKey)
                               ? credentialsProvider_->secretKey() : std::nullopt;
    if (!accessKey || !secretKey || accessKey->empty() || secretKey->empty() || !signingEndpoint) {
        *error = signatureError(CLDSignatureErrorMissingCredentials, "No credentials to sign the storage request with.");
        return std::nullopt;
    }
    const auto parts = signingParts(request, error);
    if (!parts) return std::nullopt;
    // The type is filled in before signing so that the signature covers it; a type set by the
    // caller is kept.
    if (!request.valueForHTTPHeaderField("Content-Type")) request.addValue("binary/octet-stream", "Content-Type");
    // The two signing forms encode the path with different helpers, so they cannot share this
    // line. In both, an empty path is signed as "/".
    const std::string path = parts->path.empty() ? "/" : cld_stringWithURLEncodingPath(parts->path);

    // Stays 0 when the header is missing or does not begin with a number, since std::from_chars
    // leaves its target untouched on failure.
    int64_t declaredLength = 0;
    if (const auto text = request.valueForHTTPHeaderField("Content-Length")) {
        std::from_chars(text->data(), text->data() + text->size(), declaredLength);
    }
    std::string payloadHash;
    const auto& bodyStream = request.httpBodyStream();
    if (bodyStream) {
        // The hash of a streamed body is not known before it is read, so a fixed marker takes its
        // place and the chunks carry their own signatures.
        payloadHash = CLDSignatureV4StreamingPayload;
        // Chunk framing makes the sent body longer than the source, so the plain length is
        // withdrawn and reported separately: a declared "2500" becomes
        // "x-cld-decoded-content-length: 2500". An absent length is reported as 0.
        request.removeValue("Content-Length");
        request.setValue("Chunked", "Transfer-Encoding");
        request.addValue("cld-chunked", "Content-Encoding");
        request.setValue(std::to_string(declaredLength), "x-cld-decoded-content-length");
    } else {
        const platform::Bytes empty;
        const platform::Bytes& body = request.httpBody() ? *request.httpBody() : empty;
        payloadHash = hexSHA256(body);
        // A declared length other than zero is replaced by the real size of the body: "10" with a
        // 12-byte body becomes "12". A zero or absent one leaves the request without the header.
        if (declaredLength != 0) {
            request.setValue(std::to_string(body.size()), "Content-Length");
        } else {
            request.removeValue("Content-Length");
        }
    }
    // Set before sign runs, because the value is used twice: as a signed header and as the last
    // line of the canonical request.
    request.setValue(payloadHash, "x-cld-content-sha256");

    const std::string& method = request.httpMethod();
    // Looks at the start of the query only, so "tagging" and "tagging=" both match for a PUT.
    const bool needsMD5 = (method == "PUT" && startsWith(parts->query, {"tagging", "lifecycle", "cors"})) ||
                          (method == "POST" && startsWith(parts->query, {"delete"}));
    // A digest supplied by the caller is kept. A stream is left out because computing its digest
    // here would mean reading it before it is sent.
    if (needsMD5 && !request.valueForHTTPHeaderField("Content-MD5") && !bodyStream) {
        const platform::Bytes empty;
        request.setValue(cld_base64md5FromData(request.httpBody() ? *request.httpBody() : empty), "Content-MD5");
    }

    // Takes the headers as they are now; a header added, changed or removed after this line would
    // no longer agree with the signature.
    const Signature signature = sign(*parts, method, path, request.allHTTPHeaderFields(), payloadHash, *accessKey, *secretKey, *signingEndpoint);
    if (bodyStream) {
        // Wrapped only after signing, since the first chunk's signature builds on the request's
        // own. Date, scope and key are handed over from this signing, so the chunks stay valid for
        // the header they are sent with.
        request.setHTTPBodyStream(std::make_shared<CLDStorageChunkedEncodingInputStream>(bodyStream, parts->date, signature.scope,
                                                                                         signature.key, signature.signature));
    }
    return signature.authorization;
}

std::optional<std::string> CLDSignatureV4Signer::signRequestV4(platform::URLRequest& request, ErrorPtr* error) const {
    // Returns without touching *error, which interceptRequest takes as permission to send the
    // request unsigned.
    if (!credentialsProvider_ || !credentialsProvider_->implements(CLDCredentialsMember::AccessKey) ||
        !credentialsProvider_->implements(CLDCredentialsMember::SecretKey)) {
        return std::nullopt;
    }
    const auto accessKey = credentialsProvider_->accessKey();
    const auto secretKey = credentialsProvider_->secretKey();
    const auto signingEndpoint = endpoint();
    // The provider has the key members, so missing or empty keys are a failure here and not an
    // anonymous request.
    if (!accessKey || !secretKey || accessKey->empty() || secretKey->empty() || !signingEndpoint) {
        *error = signatureError(CLDSignatureErrorMissingCredentials, "No credentials to sign the request with.");
        return std::nullopt;
    }
    const auto parts = signingParts(request, error);
    if (!parts) return std::nullopt;
    const std::string path = parts->path.empty() ? "/" : cld_stringWithURLEncodingPathWithoutPriorDecoding(parts->path);
    const platform::Bytes empty;
    // A request without a body is signed with the hash of zero bytes. In this form the hash goes
    // into the canonical request but is not added as a header.
    const std::string payloadHash = hexSHA256(request.httpBody() ? *request.httpBody() : empty);
    return sign(*parts, request.httpMethod(), path, request.allHTTPHeaderFields(), payloadHash, *accessKey, *secretKey, *signingEndpoint)
        .authorization;
}

std::string CLDSignatureV4Signer::getCanonicalizedRequest(const std::string& method, const std::string& path, const std::string& query,
                                                          const platform::HTTPHeaders& headers, const std::string& contentSha256) {
    // The header block already ends in a line break, so the one added here leaves an empty line
    // before the signed names: "GET\n/\na=1\nhost:h\n\nhost\n<hash>".
    return method + "\n" + path + "\n" + getCanonicalizedQueryString(query) + "\n" + getCanonicalizedHeaderString(headers) + "\n" +
           getSignedHeadersString(headers) + "\n" + contentSha256;
}

// Every piece of the query counts, so that the service acts on nothing the
// signature leaves out: a bare name ("?uploads&prefix=a") is signed as
// "name=", a second "=" belongs to the value, and a repeated name keeps each
// of its pieces. Empty pieces (a trailing "&") name nothing and are skipped.
// Each name and value is written as the service writes it when it checks:
// decoded once, then every byte but the unreserved ones escaped with
// upper-case digits. The client's own queries come out unchanged; a query
// written by hand ("%2f", "a=b=c", "a+b") is signed as the service reads it.
std::string CLDSignatureV4Signer::getCanonicalizedQueryString(const std::string& query) {
    // Never destroyed: read on any thread until the process ends.
    static const auto* unreserved = new platform::CharacterSet(platform::CharacterSet::unreserved());
    const auto encoded = [](std::string_view text) {
        // KeepAsIs never refuses: a "%" without two hex digits stays a "%" and is escaped.
        return platform::percentEncode(*platform::percentDecodeBytes(text, platform::MalformedEscape::KeepAsIs),
                                       *unreserved);
    };
    std::vector<std::pair<std::string, std::string>> pieces;
    size_t start = 0;
    // Traced with "b=2&a&b=1&": the pieces are (b,2), (a,empty) and (b,1), and the result is
    // "a=&b=1&b=2".
    while (start < query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string_view piece(query.data() + start, end - start);
        if (!piece.empty()) {
            const size_t equals = piece.find('=');
            pieces.emplace_back(encoded(piece.substr(0, equals)),
                                equals == std::string_view::npos ? std::string() : encoded(piece.substr(equals + 1)));
        }
        start = end + 1;
    }
    // Sorting has to follow the encoding, which can change the order: "a0" comes before "a:" as
    // plain text, but "a%3A" comes before "a0". Equal names are ordered by value.
    std::sort(pieces.begin(), pieces.end());
    std::string canonical;
    for (const auto& [name, value] : pieces) {
        if (!canonical.empty()) canonical += "&";
        canonical.append(name).append("=").append(value);
    }
    return canonical;
}

// Each value loses the spaces and tabs at its ends, and each run inside it
// becomes one space: what the service computes from the value it receives,
// however the value was padded on the way.
std::string CLDSignatureV4Signer::getCanonicalizedHeaderString(const platform::HTTPHeaders& headers) {
    std::string block;
    for (const auto& [name, value] : sortedLowercased(headers)) {
        block += name + ":";
        bool pendingSpace = false;
        bool started = false;
        for (const char c : value) {
            if (c == ' ' || c == '\t') {
                // A space is only remembered here and is written when another character follows.
                // Before the first character started is false, so nothing is remembered; at the
                // end it is never written. "  a \t b " becomes "a b".
                pendingSpace = started;
                continue;
            }
            if (pendingSpace) block += ' ';
            pendingSpace = false;
            started = true;
            block += c;
        }
        block += "\n";
    }
    return block;
}

// Yields the names alone, as in "host;x-cld-date". The list appears in the canonical request and
// in "Authorization", and both must come from the same headers.
std::string CLDSignatureV4Signer::getSignedHeadersString(const platform::HTTPHeaders& headers) {
    std::string list;
    for (const auto& field : sortedLowercased(headers)) {
        if (!list.empty()) list += ";";
        list += field.first;
    }
    return list;
}

CLDBytes CLDSignatureV4Signer::getV4DerivedKey(const std::string& secret, const std::string& dateStamp, const std::string& region,
                                               const std::string& service) {
    // Each result is the key of the next HMAC, with the data as first argument and the key as
    // second. The order of day, region, service and terminator is that of the scope; swapping two
    // steps gives another key.
    CLDBytes key = CLDSignatureSignerUtility::sha256HMacWithData(cld_bytesOf(dateStamp), cld_bytesOf(CLDSignatureV4KeyPrefix + secret));
    key = CLDSignatureSignerUtility::sha256HMacWithData(cld_bytesOf(region), key);
    key = CLDSignatureSignerUtility::sha256HMacWithData(cld_bytesOf(service), key);
    return CLDSignatureSignerUtility::sha256HMacWithData(cld_bytesOf(CLDSignatureV4Terminator), key);
}
