#pragma once
// One URL-cache entry and its file form. Internal to platform/http.
//
// File form (integers little-endian):
//   "WTUC" u32 version | u32 meta length | u32 CRC-32 of meta and body |
//   u64 body length | meta | body
// meta: key, URL (strings: u32 length and bytes), u32 status, f64 request
// date, f64 response date, u32 count and that many header name/value pairs,
// u32 count and that many varied request name/value pairs.

#include "platform/http/CachedURLResponse.h"
#include "platform/http/HTTPHeaders.h"
#include "platform/http/URLRequest.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::http_detail {

struct URLCacheEntry {
    std::string key;
    std::shared_ptr<const CachedURLResponse> response;
    // The request's values of the fields the response varies on.
    std::vector<HTTPHeaders::Field> variedRequestFields;

    // What the entry costs in memory (and, near enough, on disk).
    int64_t cost() const;
};

// Bounds every reader applies.
inline constexpr size_t kMaxCacheKeyBytes = 8 * 1024;
inline constexpr size_t kMaxCacheMetaBytes = 256 * 1024;
inline constexpr uint32_t kMaxCacheHeaderFields = 512;
inline constexpr uint32_t kMaxVariedFields = 16;
inline constexpr size_t kCacheFileHeaderBytes = 24;

// The key of a request: its URL without fragment; nothing for a request that
// is not a GET, or a key too long to keep.
std::optional<std::string> cacheKeyForRequest(const URLRequest& request);
// The request's values of the fields named by the response's Vary; nothing
// when the response varies on everything or on too many fields.
std::optional<std::vector<HTTPHeaders::Field>> variedRequestFields(const HTTPURLResponse& response, const URLRequest& request);
bool variedFieldsMatch(const URLCacheEntry& entry, const URLRequest& request);

// Whether the first kCacheFileHeaderBytes of a file of that size are the
// head of an entry file: magic, version and lengths that add up to the size.
bool isCacheFileHead(const uint8_t* head, uint64_t fileSize);
// Nothing for an entry the reader would refuse (a head beyond its bounds).
std::optional<std::vector<uint8_t>> encodeCacheEntry(const URLCacheEntry& entry);
// Nothing for anything but a whole, well-formed entry with a body of at most
// maxBodyBytes.
std::optional<URLCacheEntry> decodeCacheEntry(const uint8_t* bytes, size_t length, uint64_t maxBodyBytes);

} // namespace platform::http_detail
