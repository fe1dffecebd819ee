#pragma once
// The head of an HTTP response: status, header fields and what follows from
// them (MIME type, text encoding, expected length).

#include "platform/http/HTTPHeaders.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

class HTTPURLResponse {
public:
    static constexpr int64_t kUnknownLength = -1;

    // bodyAsSent: the body is delivered as it came over the wire, never
    // decoded (its Content-Length then holds whatever the Content-Encoding).
    HTTPURLResponse(std::string url, int statusCode, HTTPHeaders headers, bool bodyAsSent = false);

    const std::string& url() const { return url_; }
    int statusCode() const { return statusCode_; }
    const HTTPHeaders& allHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const { return headers_.value(name); }
    // The lower-cased type/subtype of Content-Type; nothing without one.
    const std::optional<std::string>& mimeType() const { return mimeType_; }
    // The charset parameter of Content-Type, as sent (quotes removed).
    const std::optional<std::string>& textEncodingName() const { return textEncodingName_; }
    // Content-Length of an unencoded body, or of any body delivered as sent;
    // kUnknownLength otherwise (a compressed body is delivered decoded, at a
    // length nobody announced).
    int64_t expectedContentLength() const { return expectedContentLength_; }

    // "not found", "internal server error" ...: the reason text for a status.
    static std::string localizedStringForStatusCode(int statusCode);

private:
    std::string url_;
    int statusCode_;
    HTTPHeaders headers_;
    std::optional<std::string> mimeType_;
    std::optional<std::string> textEncodingName_;
    int64_t expectedContentLength_ = kUnknownLength;
};

} // namespace platform
