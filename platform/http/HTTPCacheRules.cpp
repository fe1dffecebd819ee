/*
 * Works out from header fields whether a response may be stored, whether a stored one may still be
 * used, and what to ask the origin once it is stale. Nothing is kept between calls: each question
 * parses Cache-Control again through cacheDirectives, and the caller passes in the present time.
 * isFresh weighs freshnessLifetime against currentAge, both in seconds. For a stale response,
 * conditionalHeaders supplies the validators to send, and refreshedResponse merges a 304 answer
 * into the kept response.
 */
#include "platform/http/HTTPCacheRules.h"
#include "platform/http/HTTPHeaders.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace platform::http_detail {

namespace {

// In seconds; reached once Last-Modified lies ten days or more before the response's date.
constexpr double kMaxHeuristicLifetime = 24 * 3600;
// Fields of a 304 answer that describe its own (absent) body, not the kept one.
constexpr const char* kBodyFields[] = {"Content-Length", "Content-Encoding", "Transfer-Encoding", "Content-Range", "Content-Type"};

// The result stays within 0 to INT32_MAX. The whole text must be digits, with one pair of quotes
// allowed around them: 60 gives 60 with or without quotes, while an empty text, -5, 1.5 and 60s
// give 0.
int64_t secondsValue(std::string_view text) {
    text = HTTPHeaders::trimmed(text);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Must come before the general error test, which would turn a huge max-age into 0; a huge
    // negative number still falls through to 0.
    if (error == std::errc::result_out_of_range && !text.empty() && text.front() != '-') return INT32_MAX; // "very large"
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return 0;
    return std::min<int64_t>(value, INT32_MAX);
}

// Without a readable Date the time of receipt stands in, so the apparent age in currentAge comes
// out as 0.
double dateValue(const CachedURLResponse& cached) {
    const auto date = cached.response().valueForHTTPHeaderField("Date");
    const auto parsed = date ? parseHTTPDate(*date) : std::nullopt;
    return parsed ? *parsed : cached.responseDate();
}

} // namespace

CacheDirectives cacheDirectives(const HTTPHeaders& headers) {
    CacheDirectives directives;
    const auto field = headers.value("Cache-Control");
    if (!field) {
        const auto pragma = headers.value("Pragma");
        directives.noCache = pragma && pragma->find("no-cache") != std::string::npos;
        return directives;
    }
    std::string_view rest(*field);
    while (!rest.empty()) {
        // With no comma left, substr takes all that remains and rest becomes empty, which ends the
        // loop.
        const auto comma = rest.find(',');
        const std::string_view directive = HTTPHeaders::trimmed(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto equals = directive.find('=');
        const std::string_view name = HTTPHeaders::trimmed(directive.substr(0, equals));
        // A bare max-age has an empty value, which secondsValue reads as 0.
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : directive.substr(equals + 1);
        if (HTTPHeaders::namesEqual(name, "no-store")) {
            directives.noStore = true;
        } else if (HTTPHeaders::namesEqual(name, "no-cache")) {
            directives.noCache = true; // with field names it still means "revalidate": the stricter reading
        } else if (HTTPHeaders::namesEqual(name, "max-age")) {
            const int64_t seconds = secondsValue(value);
            // The smallest of repeated values wins: max-age=600, max-age=60 gives 60.
            directives.maxAge = directives.maxAge ? std::min(*directives.maxAge, seconds) : seconds;
        }
    }
    return directives;
}

std::optional<double> parseHTTPDate(const std::string& text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    const time_t parsed = curl_getdate(text.c_str(), nullptr);
    // curl_getdate reports failure as -1, so that one second before 1970 also counts as
    // unreadable.
    if (parsed == static_cast<time_t>(-1)) return std::nullopt;
    return static_cast<double>(parsed);
}

// A no-cache response is still storable; isFresh then refuses it, so it is revalidated at each
// use.
bool isStorable(const URLRequest& request, const HTTPURLResponse& response) {
    if (request.httpMethod() != "GET" || response.statusCode() != 200) return false;
    if (request.valueForHTTPHeaderField("Range")) return false;
    return !cacheDirectives(request.allHTTPHeaderFields()).noStore && !cacheDirectives(response.allHeaderFields()).noStore;
}

double freshnessLifetime(const CachedURLResponse& cached) {
    const HTTPURLResponse& response = cached.response();
    const CacheDirectives directives = cacheDirectives(response.allHeaderFields());
    if (directives.maxAge) return static_cast<double>(*directives.maxAge);
    if (const auto expires = response.valueForHTTPHeaderField("Expires")) {
        const auto when = parseHTTPDate(*expires);
        // Measured from the origin's own Date, so a wrong local clock does not stretch or shorten
        // the lifetime.
        return when ? std::max(0.0, *when - dateValue(cached)) : 0; // an invalid date means "already expired"
    }
    if (const auto lastModified = response.valueForHTTPHeaderField("Last-Modified")) {
        const auto when = parseHTTPDate(*lastModified);
        // Modified five days before Date, a response stays fresh for 432000 / 10 = 43200 seconds;
        // a Last-Modified later than Date gives 0.
        if (when) return std::clamp((dateValue(cached) - *when) / 10, 0.0, kMaxHeuristicLifetime);
    }
    return 0;
}

// Takes the larger of two estimates of the age on arrival, then adds the time held since.
// Requested at 100 and received at 102 with Date 101 and Age 30, the estimates are 1 and 30 + 2 =
// 32; at 112 the age is 42.
double currentAge(const CachedURLResponse& cached, double now) {
    const auto ageField = cached.response().valueForHTTPHeaderField("Age");
    const double ageValue = ageField ? static_cast<double>(secondsValue(*ageField)) : 0;
    const double apparentAge = std::max(0.0, cached.responseDate() - dateValue(cached));
    const double responseDelay = std::max(0.0, cached.responseDate() - cached.requestDate());
    const double initialAge = std::max(apparentAge, ageValue + responseDelay);
    // A local clock set back since receipt adds nothing, rather than making the response younger.
    return initialAge + std::max(0.0, now - cached.responseDate());
}

bool isFresh(const CachedURLResponse& cached, const URLRequest& request, double now) {
    const CacheDirectives asked = cacheDirectives(request.allHTTPHeaderFields());
    if (asked.noCache || cacheDirectives(cached.response().allHeaderFields()).noCache) return false;
    const double age = currentAge(cached, now);
    // The request's max-age can only tighten the answer; the response's own lifetime must still
    // pass below.
    if (asked.maxAge && age > static_cast<double>(*asked.maxAge)) return false;
    // Strictly greater: a lifetime of 0 is not fresh even at age 0, and max-age=60 is stale at age
    // 60.
    return freshnessLifetime(cached) > age;
}

std::optional<HTTPHeaders> conditionalHeaders(const CachedURLResponse& cached) {
    HTTPHeaders headers;
    if (const auto tag = cached.response().valueForHTTPHeaderField("ETag")) headers.set("If-None-Match", *tag);
    if (const auto modified = cached.response().valueForHTTPHeaderField("Last-Modified")) headers.set("If-Modified-Since", *modified);
    if (headers.empty()) return std::nullopt;
    return headers;
}

// The kept URL and status stay, so the caller sees the stored status and not 304. Fields the 304
// does not name also stay as they were.
HTTPURLResponse refreshedResponse(const CachedURLResponse& cached, const HTTPURLResponse& notModified) {
    HTTPHeaders headers = cached.response().allHeaderFields();
    for (const auto& field : notModified.allHeaderFields().fields()) {
        const bool describesBody = std::any_of(std::begin(kBodyFields), std::end(kBodyFields),
                                               [&](const char* bodyField) { return HTTPHeaders::namesEqual(bodyField, field.first); });
        if (!describesBody) headers.set(field.first, field.second);
    }
    return HTTPURLResponse(cached.response().url(), cached.response().statusCode(), std::move(headers));
}

} // namespace platform::http_detail
