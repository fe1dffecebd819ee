/*
 * Builds the payload text of a hit and wraps payloads in GET or POST requests. The static
 * functions form the text: each parameter is filtered, turned into text and encoded, then the
 * times and the cache buster are appended. The member functions start from baseRequest(), which
 * carries the shared headers and an empty URL, and fill in address, method and body. Payloads are
 * expected to be encoded already when they reach them.
 */
#include "Analytics/Dispatch/ANLRequestBuilder.h"

#include "Analytics/Dispatch/ANLCompressionUtil.h"
#include "Analytics/Tracking/ANLHitUtil.h"
#include "Analytics/Tracking/ANLLog.h"
#include "Analytics/Tracking/ANLStringUtil.h"

#include "platform/foundation/Clock.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace {

// Kept with its "&", as it is compared with parameter names before they are stripped.
constexpr const char* kCacheBuster = "&z";

std::string joined(const std::vector<std::string>& pairs) {
    std::string out;
    for (const std::string& pair : pairs) {
        if (!out.empty()) out += '&';
        out += pair;
    }
    return out;
}

} // namespace

ANLRequestBuilder::ANLRequestBuilder() : userAgent_(ANLHitUtil::userAgentString()) {}

std::string ANLRequestBuilder::encodeParameter(const std::string& name, const std::string& value) {
    std::string pair = ANLStringUtil::percentEncode(ANLStringUtil::stripLeadingAmpersand(name));
    // An empty value leaves out the "=" as well: "&ht" with "5" gives "ht=5", with "" just "ht".
    if (!value.empty()) pair.append("=").append(ANLStringUtil::percentEncode(value));
    return pair;
}

std::vector<std::string> ANLRequestBuilder::encodeParameters(const ANLParameters& parameters) {
    std::vector<std::string> pairs;
    pairs.reserve(parameters.size());
    for (const auto& [name, value] : parameters) {
        // Names without a leading "&" are internal to the SDK and aren't sent. The cache buster is
        // held back because parametersForHit() puts it at the very end.
        if (name.empty() || name.front() != '&' || name == kCacheBuster) continue;
        // A value without text drops the whole pair, unlike an empty string, which still sends the
        // name.
        if (std::optional<std::string> text = parameterValueToString(value)) pairs.push_back(encodeParameter(name, *text));
    }
    return pairs;
}

std::optional<std::string> ANLRequestBuilder::parameterValueToString(const platform::Value& value) {
    if (const std::string* text = value.asString()) return *text;
    if (value.isNumber()) return value.description();
    return std::nullopt;
}

std::string ANLRequestBuilder::parametersForHit(const ANLHitRecord& hit) {
    return parametersForHit(hit, platform::Clock::unixNow());
}

std::string ANLRequestBuilder::parametersForHit(const ANLHitRecord& hit, double nowSince1970) {
    std::vector<std::string> pairs = encodeParameters(hit.parameters);
    // A hit without a timestamp is sent with a hit time of 0.
    const double since1970 = hit.timestamp ? hit.timestamp->timeIntervalSince1970() : 0.0;
    // Saturated: a broken date must not make the conversion undefined.
    const double millis = std::clamp(std::trunc(since1970 * 1000.0), -9.2e18, 9.2e18);
    char number[32];
    std::snprintf(number, sizeof number, "%" PRIu64, static_cast<uint64_t>(static_cast<int64_t>(millis)));
    pairs.push_back(encodeParameter("&ht", number));
    const int64_t queueTime = ANLHitUtil::millisecondsElapsed(since1970, nowSince1970);
    // A queue time of zero or less is left out rather than sent.
    if (queueTime > 0) pairs.push_back(encodeParameter("&qt", ANLStringUtil::uintString(uint64_t(queueTime))));
    // Looked up again because encodeParameters() skipped it; appending it here, after the times,
    // makes it the last pair.
    if (auto buster = hit.parameters.find(kCacheBuster); buster != hit.parameters.end()) {
        if (std::optional<std::string> text = parameterValueToString(buster->second)) {
            pairs.push_back(encodeParameter(kCacheBuster, *text));
        }
    }
    return joined(pairs);
}

platform::URLRequest ANLRequestBuilder::baseRequest() const {
    // Nothing is cached by the loading layer; the request asks for fresh data all the same.
    platform::URLRequest request{std::string(), platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData};
    request.setValue("application/x-www-form-urlencoded; charset=UTF-8", "Content-Type");
    request.setValue(userAgent_, "User-Agent");
    return request;
}

platform::URLRequest ANLRequestBuilder::requestGetUrl(const std::string& url, const std::string& payload) const {
    ANL_LOG_VERBOSE("building URLRequest for " + url);
    platform::URLRequest request = baseRequest();
    // The payload goes in as it is; encoding it again would also encode its "&" and "="
    // separators.
    request.setURL(url + "?" + payload);
    request.setHTTPMethod("GET");
    return request;
}

platform::URLRequest ANLRequestBuilder::requestPostUrl(const std::string& url, const std::string& payload,
                                                       unsigned compression) const {
    ANL_LOG_VERBOSE("building URLRequest for " + url);
    platform::URLRequest request = baseRequest();
    request.setURL(url);
    request.setHTTPMethod("POST");
    std::optional<platform::Data> body;
    // Any value other than these two, None included, leaves the body unset and so takes the plain
    // path below.
    if (compression == Gzip || compression == Deflate) {
        body = compression == Gzip ? ANLCompressionUtil::gzip(payload) : ANLCompressionUtil::deflate(payload);
        // The encoding header is set only when there is a compressed body, so header and body
        // can't disagree after a failed compression.
        if (body) {
            request.setValue(compression == Gzip ? "gzip" : "deflate", "Content-Encoding");
        } else if (!payload.empty()) {
            ANL_LOG_WARNING("Compression failed; sending the payload uncompressed");
        }
    }
    if (!body) body = platform::dataFromString(payload);
    // Counts the bytes really sent, which after compression differ from the payload's size. It has
    // to be read before the body is moved into the request.
    request.setValue(std::to_string(body->size()), "Content-Length");
    request.setHTTPBody(std::move(*body));
    return request;
}
