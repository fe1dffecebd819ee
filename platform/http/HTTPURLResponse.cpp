/*
 * Holds one response head and works out values from it at two different times. The constructor
 * scans the fields once and settles the expected length, while contentType() parses its field at
 * the first call and keeps the result behind an atomic pointer. That pointer is the only member a
 * const call changes, so const calls may race one another, but assignment, moving from and
 * destruction need the object to themselves. The status texts are a static lookup that uses none
 * of this state.
 */
#include "platform/http/HTTPURLResponse.h"

#include <cctype>
#include <charconv>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace platform {

namespace {

// The result is a view into the caller's storage, empty when the text is all space. The casts
// matter: isspace is undefined for a negative char, which a header byte above 127 can be.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// MIME types are ASCII tokens: lowered by the ASCII rule, not the locale's.
std::string loweredToken(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

} // namespace

HTTPURLResponse::HTTPURLResponse(std::string url, int statusCode, HTTPHeaders headers, bool bodyAsSent)
    : url_(std::move(url)), statusCode_(statusCode), headers_(std::move(headers)) {
    // Read in place, in one look over the fields (the first of a name
    // counts): every response head of the transfer thread comes through here.
    std::optional<std::string_view> length;
    std::optional<std::string_view> encoding;
    for (const auto& [name, value] : headers_.fields()) {
        if (!length && HTTPHeaders::namesEqual(name, "Content-Length")) {
            length = value;
        } else if (!encoding && HTTPHeaders::namesEqual(name, "Content-Encoding")) {
            encoding = value;
        }
        if (length && encoding) break;
    }
    // Content-Length counts the bytes on the wire, so with "gzip" and 512 the decoded size stays
    // unknown; "identity" changes nothing and keeps the 512.
    const bool encoded = !bodyAsSent && encoding && !HTTPHeaders::namesEqual(trim(*encoding), "identity");
    if (length && !encoded) {
        const std::string_view text = trim(*length);
        int64_t value = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        // The number must fill the whole text: "12, 12" stops at the comma, "-5" parses but is
        // negative, and an empty or overflowing value sets an error. Each leaves kUnknownLength.
        if (result.ec == std::errc() && result.ptr == text.data() + text.size() && value >= 0) expectedContentLength_ = value;
    }
}

// A copy reads its own type when asked: the read one stays with its owner.
HTTPURLResponse::HTTPURLResponse(const HTTPURLResponse& other)
    : url_(other.url_), statusCode_(other.statusCode_), headers_(other.headers_),
      expectedContentLength_(other.expectedContentLength_) {}

// Taking the pointer out of the source leaves null there, so only one destructor frees the parsed
// type.
HTTPURLResponse::HTTPURLResponse(HTTPURLResponse&& other) noexcept
    : url_(std::move(other.url_)), statusCode_(other.statusCode_), headers_(std::move(other.headers_)),
      expectedContentLength_(other.expectedContentLength_), contentType_(other.contentType_.exchange(nullptr)) {}

HTTPURLResponse& HTTPURLResponse::operator=(const HTTPURLResponse& other) {
    // The copy is made in full before anything here changes, so an allocation that throws leaves
    // this object as it was.
    if (this != &other) *this = HTTPURLResponse(other);
    return *this;
}

HTTPURLResponse& HTTPURLResponse::operator=(HTTPURLResponse&& other) noexcept {
    if (this == &other) return *this;
    url_ = std::move(other.url_);
    statusCode_ = other.statusCode_;
    headers_ = std::move(other.headers_);
    expectedContentLength_ = other.expectedContentLength_;
    // The old parsed type belonged to the old headers and must go with them. References got
    // earlier from mimeType() or textEncodingName() dangle from here on.
    delete contentType_.exchange(other.contentType_.exchange(nullptr));
    return *this;
}

HTTPURLResponse::~HTTPURLResponse() { delete contentType_.load(); }

const HTTPURLResponse::ContentType& HTTPURLResponse::contentType() const {
    // Acquire pairs with the release in the exchange below, so a thread that sees the pointer also
    // sees the finished strings.
    if (const ContentType* read = contentType_.load(std::memory_order_acquire)) return *read;
    std::optional<std::string_view> field; // the first of the name counts
    for (const auto& [name, value] : headers_.fields()) {
        if (HTTPHeaders::namesEqual(name, "Content-Type")) {
            field = value;
            break;
        }
    }
    auto made = std::make_unique<ContentType>();
    if (field) {
        std::string_view rest(*field);
        const auto semicolon = rest.find(';');
        const std::string_view type = trim(rest.substr(0, semicolon));
        // Without a slash the type stays unset, yet the charset is still looked for.
        if (type.find('/') != std::string_view::npos) made->mimeType = loweredToken(type);
        // Each pass drops everything through the next semicolon. From "text/html; a=b; charset=x"
        // the first pass sees "a=b" and goes on, the second finds "x".
        while (semicolon != std::string_view::npos && !rest.empty()) {
            const auto next = rest.find(';');
            if (next == std::string_view::npos) break;
            rest.remove_prefix(next + 1);
            const std::string_view parameter = trim(rest.substr(0, rest.find(';')));
            const auto equals = parameter.find('=');
            if (equals == std::string_view::npos || !HTTPHeaders::namesEqual(trim(parameter.substr(0, equals)), "charset")) continue;
            std::string_view value = trim(parameter.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            if (!value.empty()) made->textEncodingName = std::string(value);
            break;
        }
    }
    const ContentType* expected = nullptr;
    // It has to be the strong form: a spurious failure would leave expected null, and the last
    // line dereferences it. On a real failure expected receives the winner's pointer; on success
    // contentType_ owns the object and the destructor deletes it.
    if (contentType_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return *made.release();
    return *expected; // another thread read it first; ours is freed
}

std::string HTTPURLResponse::localizedStringForStatusCode(int statusCode) {
    // Never destroyed: read on any thread until the process ends.
    static const auto* texts = new std::unordered_map<int, const char*>{
        {100, "continue"}, {101, "switching protocols"}, {200, "no error"}, {201, "created"}, {202, "accepted"},
        {203, "non-authoritative information"}, {204, "no content"}, {205, "reset content"}, {206, "partial content"},
        {300, "multiple choices"}, {301, "moved permanently"}, {302, "found"}, {303, "see other"}, {304, "not modified"},
        {305, "use proxy"}, {307, "temporarily redirected"}, {308, "permanently redirected"}, {400, "bad request"},
        {401, "unauthorized"}, {402, "payment required"}, {403, "forbidden"}, {404, "not found"},
        {405, "method not allowed"}, {406, "unacceptable"}, {407, "proxy authentication required"},
        {408, "request timed out"}, {409, "conflict"}, {410, "no longer exists"}, {411, "length required"},
        {412, "precondition failed"}, {413, "request too large"}, {414, "requested URL too long"},
        {415, "unsupported media type"}, {416, "requested range not satisfiable"}, {417, "expectation failed"},
        {429, "too many requests"}, {500, "internal server error"}, {501, "unimplemented"}, {502, "bad gateway"},
        {503, "service unavailable"}, {504, "gateway timed out"}, {505, "unsupported version"},
    };
    if (const auto found = texts->find(statusCode); found != texts->end()) return found->second;
    // Codes outside the table fall back to their class: 418 / 100 is 4, "client error". Anything
    // outside 100 to 599, such as 0, reads as a server error.
    switch (statusCode / 100) {
    case 1: return "informational";
    case 2: return "success";
    case 3: return "redirected";
    case 4: return "client error";
    case 5: return "server error";
    default: return "server error";
    }
}

} // namespace platform
