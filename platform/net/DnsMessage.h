#pragma once
// DNS messages as multicast DNS uses them: names, questions and resource
// records (A, PTR, SRV, TXT typed; everything else carried as opaque bytes),
// encoded with name compression and decoded with strict bounds checks.
// Decoding never trusts the packet: every length, count and compression
// pointer is checked, and a malformed message is rejected as a whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::dns {

using Bytes = std::vector<uint8_t>;

enum RecordType : uint16_t {
    kTypeA = 1,
    kTypePTR = 12,
    kTypeTXT = 16,
    kTypeAAAA = 28,
    kTypeSRV = 33,
    kTypeNSEC = 47,
    kTypeANY = 255,
};
constexpr uint16_t kClassIN = 1;
// The top bit of the class: "cache flush" in answers, "unicast response wanted" in questions.
constexpr uint16_t kClassTopBit = 0x8000;

constexpr size_t kMaxLabelLength = 63;
constexpr size_t kMaxNameLength = 255; // wire length, including length bytes and the root
constexpr size_t kMaxMessageSize = 9000;

// A domain name as its labels, without the root. Labels may hold any byte
// (a service instance name may contain dots or spaces); comparison ignores
// ASCII case, as DNS does.
class Name {
public:
    Name() = default;
    explicit Name(std::vector<std::string> labels) : labels_(std::move(labels)) {}
    // Parses dotted text ("_x._tcp.local." or without the final dot); "\." and
    // "\\" escape a dot and a backslash inside a label. Empty labels,
    // over-long labels or names give nullopt.
    static std::optional<Name> parse(std::string_view text);

    const std::vector<std::string>& labels() const { return labels_; }
    bool empty() const { return labels_.empty(); }
    // A new name with `label` in front of this one.
    Name prepended(std::string label) const;
    // The name without its first label.
    Name parent() const;
    // Dotted text with the final dot, escaping dots and backslashes in labels.
    std::string toString() const;
    // Bytes on the wire without compression.
    size_t wireLength() const;

    bool equals(const Name& other) const;
    bool operator==(const Name& other) const { return equals(other); }
    // Case-insensitive order (for maps keyed by name).
    bool operator<(const Name& other) const;

private:
    std::vector<std::string> labels_;
};

// Lower-cases ASCII letters only.
std::string asciiLower(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

struct SrvData {
    uint16_t priority = 0;
    uint16_t weight = 0;
    uint16_t port = 0;
    Name target;
    bool operator==(const SrvData& other) const {
        return priority == other.priority && weight == other.weight && port == other.port && target == other.target;
    }
};

// Record data: A address (network order bytes), PTR target, SRV, TXT strings,
// or the raw bytes of any other type.
struct AData {
    uint8_t address[4] = {};
    bool operator==(const AData& other) const;
};
struct PtrData {
    Name target;
    bool operator==(const PtrData& other) const { return target == other.target; }
};
struct TxtData {
    std::vector<std::string> strings;
    bool operator==(const TxtData& other) const { return strings == other.strings; }
};
struct RawData {
    Bytes bytes;
    bool operator==(const RawData& other) const { return bytes == other.bytes; }
};
using RecordData = std::variant<AData, PtrData, SrvData, TxtData, RawData>;

struct Question {
    Name name;
    uint16_t type = 0;
    uint16_t klass = kClassIN; // without the top bit
    bool unicastResponse = false;
};

struct ResourceRecord {
    Name name;
    uint16_t type = 0;
    uint16_t klass = kClassIN; // without the top bit
    bool cacheFlush = false;
    uint32_t ttl = 0; // decoded: below 2^31 (a TTL with its top bit set reads as 0)
    RecordData data;

    // Same name, type, class and data (TTL and cache-flush ignored).
    bool sameRecord(const ResourceRecord& other) const;
    // The record data in its uncompressed wire form, for the lexicographic
    // comparison that settles probe conflicts.
    Bytes canonicalData() const;
};

struct Message {
    uint16_t id = 0;
    uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<ResourceRecord> answers;
    std::vector<ResourceRecord> authorities;
    std::vector<ResourceRecord> additionals;

    static constexpr uint16_t kFlagResponse = 0x8000;
    static constexpr uint16_t kFlagAuthoritative = 0x0400;
    static constexpr uint16_t kFlagTruncated = 0x0200;

    bool isResponse() const { return (flags & kFlagResponse) != 0; }
    // The opcode (bits 11-14) and response code (low 4 bits).
    uint8_t opcode() const { return uint8_t((flags >> 11) & 0xF); }
    uint8_t rcode() const { return uint8_t(flags & 0xF); }
};

// Encodes with name compression (names and the names inside PTR and SRV data).
Bytes encode(const Message& message);

// Why a message was rejected; empty when it decoded.
struct DecodeResult {
    std::optional<Message> message;
    std::string error;
};
DecodeResult decode(const uint8_t* data, size_t size);
inline DecodeResult decode(const Bytes& bytes) { return decode(bytes.data(), bytes.size()); }

} // namespace platform::dns
