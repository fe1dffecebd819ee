#pragma once
// What loading needs to know of a URL, from libcurl's parser: whether a
// session may load it, its host and origin, a reference resolved against it.
// Pure functions of their arguments, safe on any thread; the parse a valid
// URL comes with is read only on the worker once handed over with a request.
// Internal to platform/http.

#include <memory>
#include <string>

struct Curl_URL; // libcurl's parsed URL (CURLU)

namespace platform::http_detail {

// A URL as libcurl parsed it, its path kept as written, and the text
// libcurl writes back from that parse: the URL the library names the
// exchange by (its effective URL). Made together, read only afterwards;
// read only on the worker once handed over with a request.
class URLParse {
public:
    // Takes the handle; its text is written from it here.
    explicit URLParse(Curl_URL* handle);
    ~URLParse();
    URLParse(const URLParse&) = delete;
    URLParse& operator=(const URLParse&) = delete;

    Curl_URL* handle() const { return handle_; }
    // Empty when libcurl could not write it.
    const std::string& text() const { return text_; }

private:
    Curl_URL* const handle_;
    std::string text_;
};
using ParsedURL = std::shared_ptr<const URLParse>;

// The reference resolved against the base (RFC 3986); empty when either does not parse.
std::string resolveURL(const std::string& base, const std::string& reference);
// The URL's port, or the scheme's default; 0 when it does not parse.
int portOf(const std::string& url);
// Whether the URL parses; whether its scheme is http or https with a host.
enum class URLCheck { Valid, Malformed, Unsupported };
URLCheck checkURL(const std::string& url);
// What loading needs of a URL, from one parse: the check, the host (without
// brackets), the origin ("scheme://host:port" in lower case, the scheme's
// default port filled in; empty when the URL has none) and, for a valid URL,
// the parse itself and its text to go with its request
// (TransferRequest::parsedURL; none when the text could not be written). The
// last valid URL's facts are kept: the same text again is not parsed again,
// and its requests share the one parse (read only on the worker).
struct URLFacts {
    URLCheck check = URLCheck::Malformed;
    std::string host;
    std::string origin;
    ParsedURL parsed;
};
URLFacts examineURL(const std::string& url);
// Whether both URLs have the same scheme, host and port (default ports filled in).
bool sameOrigin(const std::string& a, const std::string& b);

} // namespace platform::http_detail
