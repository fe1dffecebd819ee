#include "platform/http/URLFacts.h"

#include "platform/foundation/Mutex.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace platform::http_detail {

namespace {

// The facts of the last valid URL examined, keyed on its exact text. A
// program asks for the same URL again and again (the same endpoint, the
// same list), and its parse on the caller's thread cost a small GET about
// a fifth of the session's own work. The parse is shared by every request
// it goes with: libcurl only reads it (it works on a copy of its own), and
// only on the transfer thread.
struct LastExamined {
    platform::Mutex mutex;
    std::string url WT_GUARDED_BY(mutex);
    URLFacts facts WT_GUARDED_BY(mutex);
};

LastExamined& lastExamined() {
    // Never destroyed: a request may be examined during static destruction.
    static auto* last = new LastExamined;
    return *last;
}

URLFacts parsedFacts(const std::string& url) {
    URLFacts facts;
    if (url.empty()) return facts;
    using Handle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
    Handle parsed(curl_url(), curl_url_cleanup);
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    // Parsed as the worker would parse the request's URL (its path sent as
    // the URL holds it: CURLOPT_PATH_AS_IS), so that the parse can go with
    // the request in place of the text.
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            facts.host = host;
            if (facts.host.size() > 2 && facts.host.front() == '[' && facts.host.back() == ']')
                facts.host = facts.host.substr(1, facts.host.size() - 2);
            if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
                // Built in one piece and lowered by ASCII rule: a request's
                // check runs on the caller's thread, often an app's main one.
                const std::string_view parts[] = {scheme, "://", host, ":", port};
                size_t length = 0;
                for (const std::string_view part : parts) length += part.size();
                facts.origin.reserve(length);
                for (const std::string_view part : parts) facts.origin.append(part);
                for (char& c : facts.origin) {
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                }
            }
        }
        const std::string_view name(scheme);
        facts.check = (name == "http" || name == "https") && !facts.host.empty() ? URLCheck::Valid : URLCheck::Unsupported;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    if (facts.check == URLCheck::Valid) {
        // Its text is written once here, with the parse that is kept: the
        // library would otherwise write it for every exchange.
        auto parse = std::make_shared<const URLParse>(parsed.get());
        parsed.release(); // the parse's now
        // Without its text (out of memory) the worker parses the URL itself.
        if (!parse->text().empty()) facts.parsed = std::move(parse);
    }
    return facts;
}


} // namespace

URLParse::URLParse(Curl_URL* handle) : handle_(handle) {
    char* text = nullptr;
    if (curl_url_get(handle_, CURLUPART_URL, &text, 0) == CURLUE_OK) text_ = text;
    curl_free(text);
}

URLParse::~URLParse() { curl_url_cleanup(handle_); }

std::string resolveURL(const std::string& base, const std::string& reference) {
    std::string resolved;
    CURLU* parsed = curl_url();
    char* text = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(parsed, CURLUPART_URL, reference.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK) {
        resolved = text;
    }
    curl_free(text);
    curl_url_cleanup(parsed);
    return resolved;
}

int portOf(const std::string& url) {
    int port = 0;
    CURLU* parsed = curl_url();
    char* text = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &text, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        port = std::atoi(text);
    }
    curl_free(text);
    curl_url_cleanup(parsed);
    return port;
}

URLFacts examineURL(const std::string& url) {
    LastExamined& last = lastExamined();
    {
        platform::MutexLock lock(last.mutex);
        if (!url.empty() && last.url == url) return last.facts;
    }
    URLFacts facts = parsedFacts(url);
    if (facts.check == URLCheck::Valid) {
        platform::MutexLock lock(last.mutex);
        last.url = url;
        last.facts = facts;
    }
    return facts;
}

bool sameOrigin(const std::string& a, const std::string& b) {
    const std::string first = examineURL(a).origin;
    return !first.empty() && (a == b || first == examineURL(b).origin);
}

URLCheck checkURL(const std::string& url) { return examineURL(url).check; }

} // namespace platform::http_detail
