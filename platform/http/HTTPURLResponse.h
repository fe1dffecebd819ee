#pragma once
// The head of an HTTP response: status, header fields and what follows from
// them (MIME type, text encoding, expected length).

#include "platform/http/HTTPHeaders.h"

#include <atomic>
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
    HTTPURLResponse(const HTTPURLResponse& other);
    HTTPURLResponse(HTTPURLResponse&& other) noexcept;
    HTTPURLResponse& operator=(const HTTPURLResponse& other);
    HTTPURLResponse& operator=(HTTPURLResponse&& other) noexcept;
    ~HTTPURLResponse();

    const std::string& url() const { return url_; }
    int statusCode() const { return statusCode_; }
    const HTTPHeaders& allHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const { return headers_.value(name); }
    // The lower-cased type/subtype of Content-Type; nothing without one.
    const std::optional<std::string>& mimeType() const { return contentType().mimeType; }
    // The charset parameter of Content-Type, as sent (quotes removed).
    const std::optional<std::string>& textEncodingName() const { return contentType().textEncodingName; }
    // Content-Length of an unencoded body, or of any body delivered as sent;
    // kUnknownLength otherwise (a compressed body is delivered decoded, at a
    // length nobody announced).
    int64_t expectedContentLength() const { return expectedContentLength_; }

    // "not found", "internal server error" ...: the reason text for a status.
    static std::string localizedStringForStatusCode(int statusCode);

private:
    struct ContentType {
        std::optional<std::string> mimeType;
        std::optional<std::string> textEncodingName;
    };
    // Read from Content-Type at the first ask, on whichever thread asks
    // first: most responses are never asked, and a type such as
    // application/octet-stream is a block of memory of its own.
    const ContentType& contentType() const;

    std::string url_;
    int statusCode_;
    HTTPHeaders headers_;
    int64_t expectedContentLength_ = kUnknownLength;
    // Made once, published by exchange; a thread that loses the race frees
    // its own. The headers never change after construction.
    mutable std::atomic<const ContentType*> contentType_{nullptr};
};

} // namespace platform
