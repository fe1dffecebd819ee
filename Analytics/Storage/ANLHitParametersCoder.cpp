/*
 * Turns a hit's parameters into the bytes kept in its store row and back, refusing bytes that are
 * damaged or belong to another row. Writing tries a compact run of entries first and falls back to
 * a keyed archive when a value does not fit; both get the same two-byte header and closing
 * checksum. Reading picks the path from the version byte, verifies the checksum where the version
 * has one, then parses entries through a bounds-checked cursor or decodes the archive. The
 * transformer sits between store and row: it passes packed bytes through untouched, so the
 * row-aware check happens later, in unpack.
 */
#include "Analytics/Storage/ANLHitParametersCoder.h"

#include "platform/foundation/KeyedArchive.h"

#include <zlib.h>

#include <bit>
#include <cstring>
#include <string_view>

using platform::Data;
using platform::ErrorPtr;
using platform::Value;

namespace {

// Differs from the "b" that opens a bare archive, so isArchive can tell the two apart by their
// first bytes.
constexpr uint8_t kMarker = 0xA7;
// The versions: entries without a checksum, entries, a keyed archive (the three
// read only, as earlier releases wrote them); entries and a keyed archive whose
// checksum binds them to their row.
constexpr uint8_t kVersionUnchecked = 1;
constexpr uint8_t kVersionEntries = 2;
constexpr uint8_t kVersionArchive = 3;
constexpr uint8_t kVersionRowEntries = 4;
constexpr uint8_t kVersionRowArchive = 5;
constexpr size_t kChecksumSize = 4;
constexpr std::string_view kArchivePrefix = "bplist";

// The CRC-32 of the bytes, after the row's number (8 bytes little-endian) when they are bound to one.
uint32_t checksumOf(const uint8_t* bytes, size_t size, std::optional<int64_t> row) {
    // With a null buffer zlib returns its starting value; each later call continues from the sum
    // passed in, so number and bytes are summed as one run.
    uLong sum = ::crc32_z(0, nullptr, 0);
    if (row) {
        uint8_t number[8];
        for (int i = 0; i < 8; ++i) number[i] = uint8_t(uint64_t(*row) >> (8 * i));
        sum = ::crc32_z(sum, number, sizeof number);
    }
    return uint32_t(::crc32_z(sum, bytes, size));
}

void putChecksum(Data& out, int64_t row) {
    // Taken before the first append, so it covers marker, version and body but not itself. Nothing
    // may be added to the buffer afterwards.
    const uint32_t sum = checksumOf(out.data(), out.size(), row);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(sum >> shift));
}

// Whether the last four bytes are the checksum of those before them.
bool checksumHolds(const Data& data, std::optional<int64_t> row) {
    // Two header bytes and the checksum are the least there can be; this also keeps the
    // subtraction below from wrapping.
    if (data.size() < 2 + kChecksumSize) return false;
    const size_t body = data.size() - kChecksumSize;
    uint32_t stored = 0;
    for (size_t i = 0; i < kChecksumSize; ++i) stored |= uint32_t(data[body + i]) << (8 * i);
    return stored == checksumOf(data.data(), body, row);
}

// The numeric values are written to disk as the kind byte, so existing ones must keep their
// places. Real, being last, is also the upper bound entriesOf tests against.
enum class Kind : uint8_t { Null, False, True, String, Integer, Real };

// Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes AC 02,
// and 0 is a single zero byte.
void putVarint(Data& out, uint64_t number) {
    while (number >= 0x80) {
        out.push_back(uint8_t(number) | 0x80);
        number >>= 7;
    }
    out.push_back(uint8_t(number));
}

void putBytes(Data& out, std::string_view bytes) {
    putVarint(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Appends one entry; false for a value the compact form does not hold.
bool putEntry(Data& out, const std::string& key, const Value& value) {
    const size_t start = out.size();
    // Holds the place of the kind, which is filled in once the value has been written. On a false
    // return the partial entry stays in the buffer, so the caller must discard it.
    out.push_back(0);
    putBytes(out, key);
    Kind kind = Kind::Null;
    switch (value.type()) {
    case Value::Type::Null: break;
    case Value::Type::Bool: kind = value.boolValue() ? Kind::True : Kind::False; break;
    case Value::Type::String:
        kind = Kind::String;
        putBytes(out, *value.asString());
        break;
    case Value::Type::Integer: {
        kind = Kind::Integer;
        const int64_t number = value.integerValue();
        // Zigzag keeps small negative numbers short: 1 becomes 2, -1 becomes 1, -3 becomes 5. The
        // right shift gives all ones for a negative number and zero otherwise.
        putVarint(out, (uint64_t(number) << 1) ^ uint64_t(number >> 63));
        break;
    }
    case Value::Type::Real: {
        kind = Kind::Real;
        const uint64_t bits = std::bit_cast<uint64_t>(value.doubleValue());
        for (int shift = 0; shift < 64; shift += 8) out.push_back(uint8_t(bits >> shift));
        break;
    }
    default: return false;
    }
    out[start] = uint8_t(kind);
    return true;
}

// A forward cursor over bytes it does not own, which must outlive it. Reads return false instead
// of passing the end, but a failed one may already have moved the cursor, so parsing stops there.
class Reader {
public:
    Reader(const uint8_t* begin, const uint8_t* end) : at_(begin), end_(end) {}

    bool atEnd() const { return at_ == end_; }

    bool byte(uint8_t* out) {
        if (at_ == end_) return false;
        *out = *at_++;
        return true;
    }

    bool varint(uint64_t* out) {
        uint64_t number = 0;
        // Shifts run from 0 to 63, so at most ten bytes are taken; if the tenth still announces
        // another, the number is refused.
        for (int shift = 0; shift < 64; shift += 7) {
            uint8_t next = 0;
            if (!byte(&next)) return false;
            number |= uint64_t(next & 0x7f) << shift;
            if (!(next & 0x80)) {
                *out = number;
                return true;
            }
        }
        return false;
    }

    bool bytes(std::string* out) {
        uint64_t length = 0;
        // The length is compared with what is left before it is used, so a huge one neither moves
        // the pointer out of range nor causes an allocation.
        if (!varint(&length) || length > uint64_t(end_ - at_)) return false;
        out->assign(reinterpret_cast<const char*>(at_), size_t(length));
        at_ += length;
        return true;
    }

    bool fixed64(uint64_t* out) {
        if (end_ - at_ < 8) return false;
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= uint64_t(at_[i]) << (8 * i);
        at_ += 8;
        *out = bits;
        return true;
    }

private:
    const uint8_t* at_;
    const uint8_t* end_;
};

bool readValue(Reader& reader, Kind kind, Value* out) {
    switch (kind) {
    case Kind::Null: *out = Value::null(); return true;
    case Kind::False: *out = Value(false); return true;
    case Kind::True: *out = Value(true); return true;
    case Kind::String: {
        std::string text;
        if (!reader.bytes(&text)) return false;
        *out = Value(std::move(text));
        return true;
    }
    case Kind::Integer: {
        // Undoes putEntry's zigzag: 5 gives 2 ^ -1, which is -3.
        uint64_t zigzag = 0;
        if (!reader.varint(&zigzag)) return false;
        *out = Value(int64_t(zigzag >> 1) ^ -int64_t(zigzag & 1));
        return true;
    }
    case Kind::Real: {
        uint64_t bits = 0;
        if (!reader.fixed64(&bits)) return false;
        *out = Value(std::bit_cast<double>(bits));
        return true;
    }
    }
    return false;
}

// Returning nullopt_t lets a caller report and return in one statement; a null error pointer just
// drops the description.
std::nullopt_t corrupt(ErrorPtr* error, const std::string& reason) {
    if (error) {
        *error = platform::Error::withDescription(platform::kFoundationErrorDomain, platform::kCoderReadCorruptError,
                                                  "The stored hit parameters are damaged: " + reason + ".");
    }
    return std::nullopt;
}

bool isArchive(const Data& data) {
    return data.size() >= kArchivePrefix.size() &&
           std::memcmp(data.data(), kArchivePrefix.data(), kArchivePrefix.size()) == 0;
}

} // namespace

std::optional<Data> ANLHitParametersCoder::pack(const ANLParameters& parameters, int64_t row) {
    Data out;
    // Sixteen bytes cover the header (2), the longest count (10) and the checksum (4). The 24 per
    // entry is an estimate; longer entries make the buffer grow.
    out.reserve(16 + 24 * parameters.size());
    out.push_back(kMarker);
    out.push_back(kVersionRowEntries);
    putVarint(out, parameters.size());
    for (const auto& [name, value] : parameters) {
        // One unsuitable value gives up the whole compact form; the two forms are not mixed within
        // a row.
        if (!putEntry(out, name, value)) return std::nullopt;
    }
    putChecksum(out, row);
    return out;
}

std::optional<Data> ANLHitParametersCoder::encode(const ANLParameters& parameters, int64_t row, ErrorPtr* error) {
    // A failed pack is no error here and leaves the error untouched; it only selects the archive.
    if (std::optional<Data> packed = pack(parameters, row)) return packed;
    Value entries = Value::makeDictionary();
    for (const auto& [name, value] : parameters) entries.set(name, value);
    std::optional<Data> archive = platform::KeyedArchive::encode(entries, error);
    if (!archive) return std::nullopt;
    // The header goes in front of the archive's own prefix, so the transformer treats the result
    // as plain data and leaves it to unpack.
    Data out{kMarker, kVersionRowArchive};
    out.insert(out.end(), archive->begin(), archive->end());
    putChecksum(out, row);
    return out;
}

namespace {

// Expects the range without header and checksum. The count is not used to reserve memory, so an
// inflated one simply fails at the first missing byte.
std::optional<ANLParameters> entriesOf(const uint8_t* begin, const uint8_t* end, ErrorPtr* error) {
    Reader reader(begin, end);
    uint64_t count = 0;
    if (!reader.varint(&count)) return corrupt(error, "no entry count");
    ANLParameters parameters;
    for (uint64_t entry = 0; entry < count; ++entry) {
        uint8_t kind = 0;
        std::string key;
        Value value;
        // The range test must come before the cast to Kind below.
        if (!reader.byte(&kind) || kind > uint8_t(Kind::Real)) return corrupt(error, "unknown kind of value");
        if (!reader.bytes(&key) || !readValue(reader, Kind(kind), &value)) return corrupt(error, "truncated entry");
        // Entries come in key order: appending at the end is the common case.
        const size_t before = parameters.size();
        parameters.emplace_hint(parameters.end(), std::move(key), std::move(value));
        // Emplacing leaves an existing key alone, so an unchanged size is what reveals the repeat.
        if (parameters.size() == before) return corrupt(error, "a repeated key");
    }
    if (!reader.atEnd()) return corrupt(error, "bytes after the last entry");
    return parameters;
}

std::optional<ANLParameters> dictionaryEntries(const Value& stored, ErrorPtr* error) {
    const platform::DictionaryPtr entries = stored.asDictionary();
    if (!entries) return corrupt(error, std::string("a ") + Value::typeName(stored.type()) + " value");
    ANLParameters parameters;
    for (const auto& [key, value] : *entries) {
        // An entry whose key is not a string is left out, without failing the rest.
        if (const std::string* name = key.asString()) parameters.emplace_hint(parameters.end(), *name, value);
    }
    return parameters;
}

} // namespace

std::optional<ANLParameters> ANLHitParametersCoder::unpack(const Data& data, int64_t row, ErrorPtr* error) {
    if (data.size() < 2 || data[0] != kMarker) return corrupt(error, "no marker");
    const uint8_t version = data[1];
    const uint8_t* body = data.data() + 2;
    // Stays empty for versions 2 and 3, whose checksum covers the bytes alone.
    std::optional<int64_t> boundTo;
    switch (version) {
    // Returns before the checksum test, and its entries run to the very end of the data.
    case kVersionUnchecked: return entriesOf(body, data.data() + data.size(), error);
    case kVersionEntries:
    case kVersionArchive: break;
    case kVersionRowEntries:
    case kVersionRowArchive: boundTo = row; break;
    default: return corrupt(error, "unknown version " + std::to_string(version));
    }
    // Bytes of another row (copied over, or a row's number changed) fail here as a flipped bit does.
    if (!checksumHolds(data, boundTo)) return corrupt(error, "the checksum does not match");
    const uint8_t* end = data.data() + data.size() - kChecksumSize;
    if (version == kVersionEntries || version == kVersionRowEntries) return entriesOf(body, end, error);
    // A local error detects failure even when the caller passed no error pointer, and lets the
    // caller see the same corruption error as for other damage.
    ErrorPtr unarchived;
    const Value entries = platform::KeyedArchive::decode(Data(body, end), &unarchived);
    if (unarchived) return corrupt(error, "an unreadable archive");
    return dictionaryEntries(entries, error);
}

std::optional<ANLParameters> ANLHitParametersCoder::parametersOf(const Value& stored, int64_t row, ErrorPtr* error) {
    // The row matters only for packed bytes; a dictionary from a bare archive carries no checksum
    // to compare it with.
    if (const Data* packed = stored.asData()) return unpack(*packed, row, error);
    return dictionaryEntries(stored, error);
}

std::shared_ptr<const platform::StoreValueTransformer> ANLHitParametersCoder::transformer() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* coder = new std::shared_ptr<const platform::StoreValueTransformer>(
        std::make_shared<const platform::StoreValueTransformer>(platform::StoreValueTransformer{
            [](const Value& value, ErrorPtr* error) -> std::optional<Data> {
                if (const Data* packed = value.asData()) return *packed;
                return platform::KeyedArchive::encode(value, error);
            },
            [](const Data& data, ErrorPtr* error) {
                // Only the prefix is examined here, since the row number is not known at this
                // point.
                return isArchive(data) ? platform::KeyedArchive::decode(data, error) : Value(data);
            },
        }));
    return *coder;
}
