/*
 * Converts DNS messages between structs and wire bytes, and supplies the name handling both
 * directions rely on. Encoding runs through one Writer per message, whose table of names already
 * written turns repeated endings into pointers. Decoding runs through one Reader, whose single
 * offset moves forward as header, questions and records are read in wire order; its helpers throw
 * on malformed input, and decode turns that into an error string. Both directions depend on the
 * same section order, and names compare without regard to ASCII case throughout.
 */
#include "platform/net/DnsMessage.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace platform::dns {

// Folds only A to Z, independent of locale; other bytes, such as those of UTF-8 text, stay as they
// are.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

// Folds the same 26 letters as asciiLower, so the two agree on which labels are equal, but
// allocates no copies.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// ---- Name -------------------------------------------------------------------

std::optional<Name> Name::parse(std::string_view text) {
    std::vector<std::string> labels;
    std::string current;
    bool pendingLabel = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            if (i + 1 >= text.size()) return std::nullopt;
            current.push_back(text[++i]);
            pendingLabel = true;
        } else if (c == '.') {
            if (current.empty()) return std::nullopt;
            labels.push_back(std::move(current));
            current.clear();
            pendingLabel = false;
        } else {
            current.push_back(c);
            pendingLabel = true;
        }
    }
    // After a trailing dot nothing is pending, so `local.` and `local` give the same single label.
    if (pendingLabel) labels.push_back(std::move(current));
    Name name(std::move(labels));
    for (const auto& label : name.labels_) {
        if (label.size() > kMaxLabelLength) return std::nullopt;
    }
    // The limit applies to the encoded form, length bytes included, so it can be checked only once
    // the labels are known.
    if (name.wireLength() > kMaxNameLength) return std::nullopt;
    return name;
}

Name Name::prepended(std::string label) const {
    std::vector<std::string> labels;
    labels.reserve(labels_.size() + 1);
    labels.push_back(std::move(label));
    labels.insert(labels.end(), labels_.begin(), labels_.end());
    return Name(std::move(labels));
}

// Drops the first label, so `a.local` becomes `local`. The parent of the root is the root again,
// so a caller walking upwards must stop on an empty name itself.
Name Name::parent() const {
    if (labels_.empty()) return {};
    return Name(std::vector<std::string>(labels_.begin() + 1, labels_.end()));
}

// Escapes dots and backslashes inside labels, so that parse splits the text at the same places.
// Each label is followed by a dot, and the root prints as a single dot.
std::string Name::toString() const {
    std::string out;
    for (const auto& label : labels_) {
        for (char c : label) {
            if (c == '.' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('.');
    }
    return out.empty() ? "." : out;
}

// Size without compression: one length byte per label plus the final zero byte. For `a.local` that
// is 1 + 2 + 6 = 9.
size_t Name::wireLength() const {
    size_t length = 1;
    for (const auto& label : labels_) length += 1 + label.size();
    return length;
}

bool Name::equals(const Name& other) const {
    if (labels_.size() != other.labels_.size()) return false;
    for (size_t i = 0; i < labels_.size(); ++i) {
        if (!equalsIgnoringAsciiCase(labels_[i], other.labels_[i])) return false;
    }
    return true;
}

// Orders by lower-cased labels from the first one on; when one name is the beginning of the other,
// the shorter sorts first. Names that equals treats as the same are never less than each other,
// which an ordered container needs.
bool Name::operator<(const Name& other) const {
    const size_t n = std::min(labels_.size(), other.labels_.size());
    for (size_t i = 0; i < n; ++i) {
        const std::string a = asciiLower(labels_[i]);
        const std::string b = asciiLower(other.labels_[i]);
        if (a != b) return a < b;
    }
    return labels_.size() < other.labels_.size();
}

bool AData::operator==(const AData& other) const { return std::memcmp(address, other.address, 4) == 0; }

// ---- Encoding ---------------------------------------------------------------

namespace {

class Writer {
public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v) {
        bytes_.push_back(uint8_t(v >> 8));
        bytes_.push_back(uint8_t(v));
    }
    void u32(uint32_t v) {
        u16(uint16_t(v >> 16));
        u16(uint16_t(v));
    }
    void raw(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }

    // Writes a name, pointing at an earlier copy of any suffix when there is one.
    void name(const Name& name, bool compress = true) {
        const auto& labels = name.labels();
        for (size_t i = 0; i < labels.size(); ++i) {
            const std::string key = suffixKey(labels, i);
            if (compress) {
                auto found = suffixes_.find(key);
                if (found != suffixes_.end()) {
                    // The top two bits mark a pointer and the other 14 hold the offset. No zero
                    // byte follows, because the earlier copy brings its own ending. If `a.local`
                    // was written at offset 12, its `local` sits at 14, and a later `b.local`
                    // becomes the label `b` followed by 0xC00E.
                    u16(uint16_t(0xC000 | found->second));
                    return;
                }
                // Recorded before the label is written, so the offset is that of its length byte.
                // Offsets from 0x4000 up do not fit in 14 bits and are left out; such names are
                // still written, just not pointed at.
                if (bytes_.size() < 0x4000) suffixes_.emplace(key, uint16_t(bytes_.size()));
            }
            u8(uint8_t(labels[i].size()));
            raw(labels[i].data(), labels[i].size());
        }
        u8(0);
    }

    size_t size() const { return bytes_.size(); }
    void patchU16(size_t at, uint16_t v) {
        bytes_[at] = uint8_t(v >> 8);
        bytes_[at + 1] = uint8_t(v);
    }
    Bytes take() { return std::move(bytes_); }

private:
    // Key for the labels from `from` on. The length in front of each label keeps boundaries
    // distinct: `ab`, `c` and `a`, `bc` would otherwise share a key. Lower-casing lets a name
    // point at a copy spelled in another case.
    static std::string suffixKey(const std::vector<std::string>& labels, size_t from) {
        std::string key;
        for (size_t i = from; i < labels.size(); ++i) {
            key.push_back(char(labels[i].size()));
            key += asciiLower(labels[i]);
        }
        return key;
    }

    Bytes bytes_;
    std::map<std::string, uint16_t> suffixes_;
};

void writeData(Writer& w, const RecordData& data, bool compress) {
    std::visit(
        [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, AData>) {
                w.raw(d.address, 4);
            } else if constexpr (std::is_same_v<T, PtrData>) {
                w.name(d.target, compress);
            } else if constexpr (std::is_same_v<T, SrvData>) {
                w.u16(d.priority);
                w.u16(d.weight);
                w.u16(d.port);
                // Compression in SRV targets is not universally understood; write it whole.
                w.name(d.target, false);
            } else if constexpr (std::is_same_v<T, TxtData>) {
                if (d.strings.empty()) {
                    w.u8(0); // an empty TXT record is one empty string
                }
                for (const auto& s : d.strings) {
                    // A string's length is a single byte on the wire, so a longer string is cut to
                    // its first 255 bytes.
                    const size_t n = std::min<size_t>(s.size(), 255);
                    w.u8(uint8_t(n));
                    w.raw(s.data(), n);
                }
            } else {
                w.raw(d.bytes.data(), d.bytes.size());
            }
        },
        data);
}

// The data length is known only after writing, since compression may shorten a name inside it. Two
// zero bytes hold its place and are patched afterwards: with the field at 40 and the end at 46,
// the length is 46 - 40 - 2 = 4.
void writeRecord(Writer& w, const ResourceRecord& rr) {
    w.name(rr.name);
    w.u16(rr.type);
    w.u16(uint16_t(rr.klass | (rr.cacheFlush ? kClassTopBit : 0)));
    w.u32(rr.ttl);
    const size_t lengthAt = w.size();
    w.u16(0);
    writeData(w, rr.data, true);
    w.patchU16(lengthAt, uint16_t(w.size() - lengthAt - 2));
}

} // namespace

// A fresh Writer without compression makes the bytes depend on the data alone, not on where a
// message would place it. Letters in names keep their case.
Bytes ResourceRecord::canonicalData() const {
    Writer w;
    writeData(w, data, false);
    return w.take();
}

// Ignores the TTL and the cache-flush bit, so a record announced again with a new lifetime still
// counts as the same one.
bool ResourceRecord::sameRecord(const ResourceRecord& other) const {
    return type == other.type && klass == other.klass && name == other.name && data == other.data;
}

Bytes encode(const Message& message) {
    Writer w;
    w.u16(message.id);
    w.u16(message.flags);
    w.u16(uint16_t(message.questions.size()));
    w.u16(uint16_t(message.answers.size()));
    w.u16(uint16_t(message.authorities.size()));
    w.u16(uint16_t(message.additionals.size()));
    for (const auto& q : message.questions) {
        w.name(q.name);
        w.u16(q.type);
        // The top bit of the class field is a flag, not part of the class: here it asks for a
        // unicast response, while in a record it means cache flush.
        w.u16(uint16_t(q.klass | (q.unicastResponse ? kClassTopBit : 0)));
    }
    for (const auto* section : {&message.answers, &message.authorities, &message.additionals}) {
        for (const auto& rr : *section) writeRecord(w, rr);
    }
    return w.take();
}

// ---- Decoding ---------------------------------------------------------------

namespace {

// Thrown by the reading code below and caught in decode, so it does not leave this translation
// unit.
struct DecodeError {
    std::string what;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t offset() const { return offset_; }
    size_t remaining() const { return size_ - offset_; }

    // Keeps offset_ from passing size_; remaining() is unsigned and would wrap to a huge value if
    // it did.
    void need(size_t n, const char* what) const {
        if (remaining() < n) throw DecodeError{std::string("truncated ") + what};
    }
    uint8_t u8(const char* what) {
        need(1, what);
        return data_[offset_++];
    }
    uint16_t u16(const char* what) {
        need(2, what);
        const uint16_t v = uint16_t(data_[offset_] << 8 | data_[offset_ + 1]);
        offset_ += 2;
        return v;
    }
    uint32_t u32(const char* what) {
        // The high half is read in its own statement because the operands of `|` have no fixed
        // evaluation order, and each read moves the offset.
        const uint32_t hi = u16(what);
        return hi << 16 | u16(what);
    }
    void bytes(void* out, size_t n, const char* what) {
        need(n, what);
        // An empty record has no storage to copy into (its pointer may be null).
        if (n == 0) return;
        std::memcpy(out, data_ + offset_, n);
        offset_ += n;
    }
    void skip(size_t n) { offset_ += n; }

    // Reads a possibly compressed name. Pointers must go strictly backwards,
    // which rules out loops; the expanded name must stay within 255 bytes.
    Name name(size_t limit) {
        std::vector<std::string> labels;
        size_t position = offset_;
        size_t wire = 1;
        bool jumped = false;
        size_t lowestSeen = position;
        while (true) {
            if (position >= limit) throw DecodeError{"truncated name"};
            const uint8_t length = data_[position];
            if (length == 0) {
                // The offset moves past the name as it stands in place: past the zero byte, or
                // past the first pointer if there is one. Bytes visited after a jump belong to an
                // earlier part of the message and must not move it.
                if (!jumped) offset_ = position + 1;
                break;
            }
            if ((length & 0xC0) == 0xC0) {
                if (position + 1 >= limit) throw DecodeError{"truncated name pointer"};
                const size_t target = size_t(length & 0x3F) << 8 | data_[position + 1];
                // Comparing with the lowest target so far, not the current position, makes each
                // jump land lower than the one before, so the chain must end.
                if (target >= lowestSeen) throw DecodeError{"name pointer does not point backwards"};
                if (!jumped) offset_ = position + 2;
                jumped = true;
                lowestSeen = target;
                position = target;
                continue;
            }
            if ((length & 0xC0) != 0) throw DecodeError{"unsupported label type"};
            if (position + 1 + length > limit) throw DecodeError{"truncated label"};
            wire += 1 + length;
            if (wire > kMaxNameLength) throw DecodeError{"name longer than 255 bytes"};
            labels.emplace_back(reinterpret_cast<const char*>(data_ + position + 1), length);
            position += 1 + length;
        }
        return Name(std::move(labels));
    }

    const uint8_t* at(size_t offset) const { return data_ + offset; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

// Expects `end` to lie within the message and not before the offset, which readRecord checks
// first; the subtractions here would wrap otherwise.
RecordData readData(Reader& r, uint16_t type, size_t end) {
    switch (type) {
    case kTypeA: {
        if (end - r.offset() != 4) throw DecodeError{"A record data is not 4 bytes"};
        AData a;
        r.bytes(a.address, 4, "A record");
        return a;
    }
    case kTypePTR:
        return PtrData{r.name(end)};
    case kTypeSRV: {
        SrvData srv;
        // Three 16-bit fields and at least the one zero byte of a root name make 7. The u16 reads
        // check only against the message's end, so this keeps them inside the record.
        if (end - r.offset() < 7) throw DecodeError{"SRV record data too short"};
        srv.priority = r.u16("SRV");
        srv.weight = r.u16("SRV");
        srv.port = r.u16("SRV");
        srv.target = r.name(end);
        return srv;
    }
    case kTypeTXT: {
        TxtData txt;
        while (r.offset() < end) {
            const uint8_t n = r.u8("TXT");
            if (r.offset() + n > end) throw DecodeError{"TXT string runs past its record"};
            std::string s(n, '\0');
            r.bytes(s.data(), n, "TXT");
            // Empty strings are dropped, so a record holding one zero byte yields no strings, the
            // same value writeData turns back into that byte.
            if (!s.empty()) txt.strings.push_back(std::move(s));
        }
        return txt;
    }
    default: {
        RawData raw;
        raw.bytes.resize(end - r.offset());
        r.bytes(raw.bytes.data(), raw.bytes.size(), "record data");
        return raw;
    }
    }
}

ResourceRecord readRecord(Reader& r) {
    ResourceRecord rr;
    rr.name = r.name(r.size());
    rr.type = r.u16("record type");
    const uint16_t klass = r.u16("record class");
    rr.klass = klass & ~kClassTopBit;
    rr.cacheFlush = (klass & kClassTopBit) != 0;
    // A TTL with its top bit set is read as zero, as a negative one would be:
    // only 31 bits of it count.
    const uint32_t ttl = r.u32("record TTL");
    rr.ttl = (ttl & 0x8000'0000u) ? 0 : ttl;
    const uint16_t length = r.u16("record length");
    r.need(length, "record data");
    const size_t end = r.offset() + length;
    rr.data = readData(r, rr.type, end);
    // Catches data that ends early, such as a PTR name followed by spare bytes inside the declared
    // length.
    if (r.offset() != end) throw DecodeError{"record data length does not match its content"};
    return rr;
}

} // namespace

// Yields either a whole message or an error, never part of a message. Empty input fails at the
// first header read, before `data` is touched.
DecodeResult decode(const uint8_t* data, size_t size) {
    DecodeResult result;
    if (size > kMaxMessageSize) {
        result.error = "message larger than 9000 bytes";
        return result;
    }
    try {
        Reader r(data, size);
        Message m;
        m.id = r.u16("header");
        m.flags = r.u16("header");
        // A braced list is evaluated left to right, so the counts arrive in wire order: questions,
        // answers, authorities, additionals.
        const uint16_t counts[4] = {r.u16("header"), r.u16("header"), r.u16("header"), r.u16("header")};
        // Each question takes at least 5 bytes and each record at least 11:
        // reject impossible counts before reserving anything.
        const size_t minimum = size_t(counts[0]) * 5 + (size_t(counts[1]) + counts[2] + counts[3]) * 11;
        if (minimum > r.remaining()) throw DecodeError{"section counts exceed the message size"};
        for (uint16_t i = 0; i < counts[0]; ++i) {
            Question q;
            q.name = r.name(size);
            q.type = r.u16("question type");
            const uint16_t klass = r.u16("question class");
            q.klass = klass & ~kClassTopBit;
            q.unicastResponse = (klass & kClassTopBit) != 0;
            m.questions.push_back(std::move(q));
        }
        std::vector<ResourceRecord>* sections[3] = {&m.answers, &m.authorities, &m.additionals};
        for (int s = 0; s < 3; ++s) {
            // `s + 1` because counts[0] belongs to the questions, already read above.
            for (uint16_t i = 0; i < counts[s + 1]; ++i) sections[s]->push_back(readRecord(r));
        }
        // Bytes after the last record are ignored, as other responders do.
        result.message = std::move(m);
    } catch (const DecodeError& e) {
        result.error = e.what;
    }
    return result;
}

} // namespace platform::dns
