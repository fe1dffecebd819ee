/*
 * Turns a cache entry into the bytes of one file and back, and derives the key and varied fields
 * by which entries are found and matched. A file is a fixed head, a meta block of strings, numbers
 * and header fields, then the body. Encoding builds the meta block first, because the head holds
 * its length, and fills in the checksum last. Decoding goes the other way: head and lengths,
 * checksum, then the meta fields in the order they were written, giving no entry at the first
 * check that fails.
 */
#include "platform/http/URLCacheEntry.h"

#include "platform/security/Checksum.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>

namespace platform::http_detail {

namespace {

constexpr char kMagic[4] = {'W', 'T', 'U', 'C'};
constexpr uint32_t kVersion = 1;

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char above 127 may be.
std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

// Appends to a vector owned by the caller, which must outlive the writer. The caller may also
// append to that vector directly between calls, as encodeCacheEntry does.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    template <typename T> void integer(T value) {
        // Least significant byte first whatever the machine's own order: a uint32_t of 0x01020304
        // goes out as 04 03 02 01.
        for (size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
    }
    void real(double value) {
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        integer(bits);
    }
    void string(std::string_view text) {
        // The length goes first as four bytes, so the text needs no terminator and may hold any
        // byte: "abc" takes 7 bytes.
        integer(static_cast<uint32_t>(text.size()));
        out_.insert(out_.end(), text.begin(), text.end());
    }
    // A list of fields: the response's as held, or the request fields it varies on.
    template <typename Fields> void fields(const Fields& fields) {
        integer(static_cast<uint32_t>(fields.size()));
        for (const auto& [name, value] : fields) {
            string(name);
            string(value);
        }
    }

private:
    std::vector<uint8_t>& out_;
};

// Reads within a span; every read fails once one has.
class Reader {
public:
    Reader(const uint8_t* bytes, size_t length) : bytes_(bytes), left_(length) {}
    bool ok() const { return ok_; }
    size_t left() const { return left_; }
    template <typename T> T integer() {
        // Kept before take() moves bytes_ past the integer.
        const uint8_t* start = bytes_;
        if (!take(sizeof(T))) return 0;
        uint64_t value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<uint64_t>(start[i]) << (8 * i);
        return static_cast<T>(value);
    }
    double real() {
        const uint64_t bits = integer<uint64_t>();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        // NaN and infinity are refused as damage, so a date that is read successfully is a finite
        // number.
        if (!std::isfinite(value)) ok_ = false;
        return ok_ ? value : 0;
    }
    std::string string() {
        const uint32_t length = integer<uint32_t>();
        // The length comes from the file, so it is held against the bytes left before a string of
        // that size is made.
        if (!ok_ || length > left_) return fail();
        const auto* start = bytes_;
        take(length);
        return std::string(reinterpret_cast<const char*>(start), length);
    }
    // On failure the list may be partial or end in an empty field, so the caller has to look at
    // ok() before using it. The count is checked before the loop, which also stops at the first
    // failed read.
    std::vector<HTTPHeaders::Field> fields(uint32_t maxCount) {
        const uint32_t count = integer<uint32_t>();
        std::vector<HTTPHeaders::Field> result;
        if (count > maxCount) {
            ok_ = false;
            return result;
        }
        for (uint32_t i = 0; i < count && ok_; ++i) {
            std::string name = string();
            std::string value = string();
            if (name.empty()) ok_ = false;
            result.emplace_back(std::move(name), std::move(value));
        }
        return result;
    }

private:
    bool take(size_t count) {
        // Compares counts instead of moving the pointer first, so a huge count can neither wrap
        // nor point past the span.
        if (!ok_ || count > left_) {
            ok_ = false;
            return false;
        }
        bytes_ += count;
        left_ -= count;
        return true;
    }
    std::string fail() {
        ok_ = false;
        return {};
    }

    const uint8_t* bytes_;
    size_t left_;
    bool ok_ = true;
};

} // namespace

// An estimate of the entry's size: 128 fixed, the key, URL and body, and 8 extra for each field.
// With a 20-byte key and URL, a 1000-byte body and one field "ETag: abc" (4 + 3 + 8), it is 1183.
// The response must be set.
int64_t URLCacheEntry::cost() const {
    int64_t cost = 128 + static_cast<int64_t>(key.size() + response->response().url().size() + response->data().size());
    for (const auto& [name, value] : response->response().allHeaderFields().fields()) cost += static_cast<int64_t>(name.size() + value.size() + 8);
    for (const auto& [name, value] : variedRequestFields) cost += static_cast<int64_t>(name.size() + value.size() + 8);
    return cost;
}

std::optional<std::string> cacheKeyForRequest(const URLRequest& request) {
    if (request.httpMethod() != "GET" || request.url().empty()) return std::nullopt;
    std::string key = request.url().substr(0, request.url().find('#'));
    if (key.size() > kMaxCacheKeyBytes) return std::nullopt;
    return key;
}

// No value means the response cannot be matched to later requests, while an empty list means it
// matches any request for the key. "Accept, accept, Origin" gives two fields, accept and origin,
// with this request's values.
std::optional<std::vector<HTTPHeaders::Field>> variedRequestFields(const HTTPURLResponse& response, const URLRequest& request) {
    std::vector<HTTPHeaders::Field> fields;
    const auto vary = response.valueForHTTPHeaderField("Vary");
    if (!vary) return fields;
    std::string_view rest(*vary);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string name = lowered(HTTPHeaders::trimmed(rest.substr(0, comma)));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (name.empty()) continue;
        if (name == "*") return std::nullopt;
        // Repeats are skipped before the limit is tested, so only distinct names count towards it.
        if (std::any_of(fields.begin(), fields.end(), [&](const auto& field) { return field.first == name; })) continue;
        if (fields.size() == kMaxVariedFields) return std::nullopt;
        // A field the request lacks is recorded as empty, and variedFieldsMatch trims and defaults
        // the same way; the two must stay alike or a request would miss its own entry.
        fields.emplace_back(name, std::string(HTTPHeaders::trimmed(request.valueForHTTPHeaderField(name).value_or(""))));
    }
    return fields;
}

bool variedFieldsMatch(const URLCacheEntry& entry, const URLRequest& request) {
    return std::all_of(entry.variedRequestFields.begin(), entry.variedRequestFields.end(), [&](const auto& field) {
        return HTTPHeaders::trimmed(request.valueForHTTPHeaderField(field.first).value_or("")) == field.second;
    });
}

std::optional<std::vector<uint8_t>> encodeCacheEntry(const URLCacheEntry& entry) {
    const HTTPURLResponse& response = entry.response->response();
    const auto& fields = response.allHeaderFields().fields();
    const auto unnamed = [](const auto& field) { return field.first.empty(); };
    // The same bounds that decodeCacheEntry applies, so that no file is written that would be
    // refused for them on reading.
    if (entry.key.empty() || entry.key.size() > kMaxCacheKeyBytes || response.statusCode() < 100 || response.statusCode() > 599 ||
        fields.size() > kMaxCacheHeaderFields || entry.variedRequestFields.size() > kMaxVariedFields ||
        std::any_of(fields.begin(), fields.end(), unnamed) ||
        std::any_of(entry.variedRequestFields.begin(), entry.variedRequestFields.end(), unnamed)) {
        return std::nullopt;
    }
    std::vector<uint8_t> meta;
    Writer metaWriter(meta);
    metaWriter.string(entry.key);
    metaWriter.string(response.url());
    metaWriter.integer(static_cast<uint32_t>(response.statusCode()));
    metaWriter.real(entry.response->requestDate());
    metaWriter.real(entry.response->responseDate());
    metaWriter.fields(response.allHeaderFields().fields());
    metaWriter.fields(entry.variedRequestFields);
    if (meta.size() > kMaxCacheMetaBytes) return std::nullopt;

    const Data& body = entry.response->data();
    std::vector<uint8_t> file;
    file.reserve(kCacheFileHeaderBytes + meta.size() + body.size());
    file.insert(file.end(), std::begin(kMagic), std::end(kMagic));
    Writer head(file);
    head.integer(kVersion);
    head.integer(static_cast<uint32_t>(meta.size()));
    // Sits at offset 12, after the magic, the version and the meta length of 4 bytes each. With
    // the 8-byte body length the head comes to 24 bytes, which kCacheFileHeaderBytes has to match.
    head.integer(uint32_t{0}); // the checksum, filled in below
    head.integer(static_cast<uint64_t>(body.size()));
    file.insert(file.end(), meta.begin(), meta.end());
    file.insert(file.end(), body.begin(), body.end());
    // Covers the meta block and the body but not the head, which readHead checks by its own rules.
    const uint32_t crc = crc32Of(std::span(file).subspan(kCacheFileHeaderBytes));
    for (size_t i = 0; i < 4; ++i) file[12 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return file;
}

namespace {

struct FileHead {
    uint32_t metaLength;
    uint32_t crc;
    uint64_t bodyLength;
};

// The head's fields, when its magic and version are this format's and its
// lengths add up to the file's size.
std::optional<FileHead> readHead(const uint8_t* bytes, uint64_t fileSize) {
    // The size is tested first, so that a file shorter than a head is never compared or read.
    if (fileSize < kCacheFileHeaderBytes || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return std::nullopt;
    Reader head(bytes + sizeof kMagic, kCacheFileHeaderBytes - sizeof kMagic);
    const uint32_t version = head.integer<uint32_t>();
    // Braces evaluate their initializers left to right, so the three reads follow the file's
    // order; FileHead's members must keep that order too.
    const FileHead fields{head.integer<uint32_t>(), head.integer<uint32_t>(), head.integer<uint64_t>()};
    const uint64_t rest = fileSize - kCacheFileHeaderBytes;
    // metaLength is held against rest before the subtraction, which would wrap otherwise. With 100
    // bytes after the head and a metaLength of 30, bodyLength must be exactly 70.
    if (!head.ok() || version != kVersion || fields.metaLength > kMaxCacheMetaBytes || fields.metaLength > rest ||
        fields.bodyLength != rest - fields.metaLength) {
        return std::nullopt;
    }
    return fields;
}

} // namespace

// Needs only the head's bytes in memory, with the size of the whole file given apart. The checksum
// is not compared, so true says nothing about the meta block or body.
bool isCacheFileHead(const uint8_t* head, uint64_t fileSize) { return readHead(head, fileSize).has_value(); }

std::optional<URLCacheEntry> decodeCacheEntry(const uint8_t* bytes, size_t length, uint64_t maxBodyBytes) {
    const auto head = readHead(bytes, length);
    // The cheap length limit comes before the checksum, which has to run over the whole rest of
    // the file.
    if (!head || head->bodyLength > maxBodyBytes ||
        crc32Of({bytes + kCacheFileHeaderBytes, length - kCacheFileHeaderBytes}) != head->crc) {
        return std::nullopt;
    }
    const uint32_t metaLength = head->metaLength;
    const uint64_t bodyLength = head->bodyLength;
    // Bounded to the meta block, so a damaged string length cannot reach into the body.
    Reader meta(bytes + kCacheFileHeaderBytes, metaLength);
    URLCacheEntry entry;
    entry.key = meta.string();
    std::string url = meta.string();
    const uint32_t status = meta.integer<uint32_t>();
    const double requestDate = meta.real();
    const double responseDate = meta.real();
    auto headerFields = meta.fields(kMaxCacheHeaderFields);
    entry.variedRequestFields = meta.fields(kMaxVariedFields);
    // Bytes left over mean the meta block is not what encodeCacheEntry lays out, so they fail the
    // entry like a short read does.
    if (!meta.ok() || meta.left() != 0 || entry.key.empty() || entry.key.size() > kMaxCacheKeyBytes || status < 100 || status > 599) {
        return std::nullopt;
    }
    HTTPHeaders headers;
    for (auto& [name, value] : headerFields) headers.add(name, value);
    const uint8_t* body = bytes + kCacheFileHeaderBytes + metaLength;
    CachedURLResponse response(HTTPURLResponse(std::move(url), static_cast<int>(status), std::move(headers)),
                               Data(body, body + bodyLength));
    // The stored dates are put back here. The file holds no storage policy, so the response keeps
    // the one it was constructed with.
    response.setDates(requestDate, responseDate);
    entry.response = std::make_shared<const CachedURLResponse>(std::move(response));
    return entry;
}

} // namespace platform::http_detail
