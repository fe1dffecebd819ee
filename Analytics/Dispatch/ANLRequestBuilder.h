#pragma once
// Turns stored hits into measurement requests: a hit's payload is its "&"
// parameters as percent-encoded name=value pairs joined by "&", followed by
// the hit time "ht", the queue time "qt" and the cache buster "z"; payloads go
// into GET queries or (optionally compressed) POST bodies, with the SDK's
// headers.

#include "Analytics/Storage/ANLHitRecord.h"

#include "platform/http/URLRequest.h"

#include <optional>
#include <string>
#include <vector>

class ANLRequestBuilder {
public:
    // Body compression of POST requests.
    enum Compression : unsigned { None = 0, Deflate = 1, Gzip = 2 };

    // The user agent is the SDK's own.
    ANLRequestBuilder();

    const std::string& userAgent() const { return userAgent_; }
    void setUserAgent(std::string userAgent) { userAgent_ = std::move(userAgent); }

    // "name=value" (both encoded, the name without its leading "&"), or the name alone for an empty value.
    static std::string encodeParameter(const std::string& name, const std::string& value);
    // One pair per parameter except "&z" and values without text, in the parameters' order.
    static std::vector<std::string> encodeParameters(const ANLParameters& parameters);
    // A string as it is, a number's text; nothing for nil, null and other kinds.
    static std::optional<std::string> parameterValueToString(const platform::Value& value);
    // The hit's payload; "qt" is measured against `nowSince1970` (default: the clock).
    static std::string parametersForHit(const ANLHitRecord& hit);
    static std::string parametersForHit(const ANLHitRecord& hit, double nowSince1970);

    platform::URLRequest baseRequest() const;
    platform::URLRequest requestGetUrl(const std::string& url, const std::string& payload) const;
    // A body that cannot be compressed goes out uncompressed (and says so in
    // its headers): never an empty or garbled body.
    platform::URLRequest requestPostUrl(const std::string& url, const std::string& payload,
                                        unsigned compression) const;

private:
    std::string userAgent_;
};
