/*
 * Checks the DNS name parser, the message encoder and the decoder against each other and against
 * wire bytes written by hand. Messages built in memory go through encode and then decode and are
 * compared record by record. Raw byte arrays go to decode alone, to pin down what it accepts and
 * what it refuses. The tests share only two builder helpers and no state, so their order does not
 * matter.
 */
#include "platform/net/DnsMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::dns;

namespace {

// Dereferences the parse result unchecked, so the text must be a valid name. Tests of bad names
// call Name::parse themselves.
Name parsedName(const char* text) { return *Name::parse(text); }

// The PTR's target also owns the SRV and TXT records, and every name ends in "local.", so the
// encoder has repeated names to shorten. The round-trip test relies on this layout: one answer
// without the cache-flush flag, then three additionals with it, the SRV first.
Message sampleResponse() {
    Message m;
    m.flags = Message::kFlagResponse | Message::kFlagAuthoritative;
    const Name type = parsedName("_marlivenwt._tcp.local.");
    const Name instance = type.prepended("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    const Name host = parsedName("box.local.");
    m.answers.push_back({type, kTypePTR, kClassIN, false, 4500, PtrData{instance}});
    m.additionals.push_back({instance, kTypeSRV, kClassIN, true, 120, SrvData{0, 0, 50123, host}});
    m.additionals.push_back({instance, kTypeTXT, kClassIN, true, 4500, TxtData{}});
    m.additionals.push_back({host, kTypeA, kClassIN, true, 120, AData{{127, 0, 0, 1}}});
    return m;
}

} // namespace

TEST(DnsName, ParsesEscapesAndComparesIgnoringCase) {
    // The literal holds a backslash before the first dot, which keeps that dot inside the label:
    // four labels, not five.
    const auto n = Name::parse("My\\.Service._marlivenwt._tcp.local.");
    ASSERT_TRUE(n);
    ASSERT_EQ(n->labels().size(), 4u);
    EXPECT_EQ(n->labels()[0], "My.Service");
    EXPECT_EQ(n->toString(), "My\\.Service._marlivenwt._tcp.local.");
    // The right-hand text also lacks the final dot, so both spellings must give the same name.
    EXPECT_EQ(*n, parsedName("my\\.service._MARLIVENWT._tcp.LOCAL"));
    EXPECT_FALSE(Name::parse("a..b"));
    // A label's length has six bits on the wire, because the top two bits of that byte mark a
    // pointer. Hence 63 is the longest label and 64 must be refused.
    EXPECT_FALSE(Name::parse(std::string(64, 'x') + ".local"));
    EXPECT_TRUE(Name::parse(std::string(63, 'x') + ".local"));
}

TEST(DnsMessage, QueryMatchesTheWireFormatByteForByte) {
    Message query;
    query.questions.push_back({parsedName("_marlivenwt._tcp.local."), kTypePTR, kClassIN, false});
    // The name stands in full because nothing before it could be pointed to. The last four bytes
    // are type 12 (PTR) and class 1 (IN), high byte first.
    const Bytes expected = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,                   // header
                            11, '_', 'm', 'a', 'r', 'l', 'i', 'v', 'e', 'n', 'w', 't', // _marlivenwt
                            4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0,       // _tcp.local.
                            0, 12, 0, 1};
    EXPECT_EQ(encode(query), expected);
}

TEST(DnsMessage, RoundTripsWithNameCompression) {
    const Message m = sampleResponse();
    const Bytes bytes = encode(m);
    // Starts with the 12-byte header. Each record then adds its full name, its data and 10 fixed
    // bytes: type 2, class 2, TTL 4, data length 2. The strict comparison below fails unless
    // something was really shortened.
    size_t uncompressed = 12;
    for (const auto* section : {&m.answers, &m.additionals}) {
        for (const auto& rr : *section) uncompressed += rr.name.wireLength() + 10 + rr.canonicalData().size();
    }
    EXPECT_LT(bytes.size(), uncompressed);

    const auto decoded = decode(bytes);
    ASSERT_TRUE(decoded.message) << decoded.error;
    const Message& d = *decoded.message;
    EXPECT_TRUE(d.isResponse());
    ASSERT_EQ(d.answers.size(), 1u);
    ASSERT_EQ(d.additionals.size(), 3u);
    EXPECT_TRUE(d.answers[0].sameRecord(m.answers[0]));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(d.additionals[i].sameRecord(m.additionals[i])) << i;
        EXPECT_EQ(d.additionals[i].ttl, m.additionals[i].ttl);
        EXPECT_TRUE(d.additionals[i].cacheFlush);
    }
    // The flag travels as the top bit of the 16-bit class field, so a clear one must come back
    // clear too.
    EXPECT_FALSE(d.answers[0].cacheFlush);
    EXPECT_EQ(std::get<SrvData>(d.additionals[0].data).port, 50123);
}

TEST(DnsMessage, RejectsMalformedMessages) {
    // The body appended to this header starts at offset 12, and the pointer cases depend on that:
    // 0xC0, 12 as the first name points at itself.
    const Bytes header = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0}; // one answer
    auto withAnswer = [&](Bytes body) {
        Bytes b = header;
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Most cases break one rule in an otherwise plausible record. The forward pointer leads to
    // offset 20, a zero byte that would read as the root name, so only its direction is wrong. The
    // long PTR name takes 5 bytes that are all in the message, but its record claims 2.
    const std::vector<Case> cases = {
        {"shorter than a header", {0, 0, 0}},
        {"answer count without answers", header},
        {"question count beyond the size", {0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}},
        {"pointer to itself", withAnswer({0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4})},
        {"pointer forwards", withAnswer({0xC0, 20, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4})},
        {"extended label type", withAnswer({0x41, 'a', 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4})},
        {"label past the end", withAnswer({9, 'a', 'b'})},
        {"A record of 3 bytes", withAnswer({1, 'a', 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 3, 1, 2, 3})},
        {"data length past the end", withAnswer({1, 'a', 0, 0, 16, 0, 1, 0, 0, 0, 1, 0, 40, 1, 'x'})},
        {"TXT string past its record", withAnswer({1, 'a', 0, 0, 16, 0, 1, 0, 0, 0, 1, 0, 2, 5, 'x'})},
        {"PTR name longer than its data", withAnswer({1, 'a', 0, 0, 12, 0, 1, 0, 0, 0, 1, 0, 2, 3, 'a', 'b', 'c', 0})},
        {"SRV too short", withAnswer({1, 'a', 0, 0, 33, 0, 1, 0, 0, 0, 1, 0, 4, 0, 0, 0, 1})},
    };
    for (const auto& c : cases) {
        const auto result = decode(c.bytes);
        EXPECT_FALSE(result.message) << c.name;
        EXPECT_FALSE(result.error.empty()) << c.name;
    }
}

TEST(DnsMessage, EmptyRecordDataDecodesForEveryType) {
    // A record with no data bytes: the root name, the type, class IN, a TTL and a zero data length.
    struct Case {
        const char* name;
        uint16_t type;
        bool decodes;
    };
    // An address needs 4 bytes, a PTR at least the root name's single byte, and an SRV 6 bytes
    // before its target, so none of these can be empty.
    const Case cases[] = {
        {"unknown type 256", 256, true},
        {"unknown type 65535", 65535, true},
        {"TXT", kTypeTXT, true},
        {"A", kTypeA, false},
        {"PTR", kTypePTR, false},
        {"SRV", kTypeSRV, false},
    };
    for (const auto& c : cases) {
        // Type 256 goes out as 1, 0. Read in the wrong byte order it would become type 1, an A
        // record, and be refused.
        const Bytes bytes = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, uint8_t(c.type >> 8), uint8_t(c.type), 0, 1,
                             0, 0, 0, 120, 0, 0};
        const auto result = decode(bytes);
        ASSERT_EQ(bool(result.message), c.decodes) << c.name << ": " << result.error;
        if (!c.decodes) continue;
        ASSERT_EQ(result.message->answers.size(), 1u) << c.name;
        if (const auto* raw = std::get_if<RawData>(&result.message->answers[0].data)) {
            EXPECT_TRUE(raw->bytes.empty()) << c.name;
        }
        // Compares records rather than bytes, so the encoder may write empty data in another form
        // as long as it means the same.
        const auto again = decode(encode(*result.message));
        ASSERT_TRUE(again.message) << c.name;
        EXPECT_TRUE(again.message->answers[0].sameRecord(result.message->answers[0])) << c.name;
    }
}

TEST(DnsMessage, RejectsNamesLongerThan255BytesEvenThroughPointers) {
    // Four 63-byte labels are 257 wire bytes with the root: one too many.
    Bytes b = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        b.push_back(63);
        b.insert(b.end(), 63, 'x');
    }
    b.push_back(0);
    // Type A and class IN complete the question, leaving the name's length as the only fault.
    b.insert(b.end(), {0, 1, 0, 1});
    EXPECT_FALSE(decode(b).message);
    // Three labels fit; a pointer chain re-using them must still be bounded.
    Bytes ok = {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        ok.push_back(63);
        ok.insert(ok.end(), 63, 'x');
    }
    ok.push_back(0);
    ok.insert(ok.end(), {0, 1, 0, 1});
    // The second name takes just 66 bytes in place, 64 for its label and 2 for the pointer, but
    // expands to 64 + 193 = 257. A limit that counted only the bytes read in place would let it
    // through.
    ok.insert(ok.end(), {63});
    ok.insert(ok.end(), 63, 'y');
    ok.insert(ok.end(), {0xC0, 12, 0, 1, 0, 1}); // y + xxx = 4 labels, too long
    EXPECT_FALSE(decode(ok).message);
}

// Only 31 bits of a TTL count: one with its top bit set reads as zero.
TEST(DnsMessage, ATtlWithItsTopBitSetReadsAsZero) {
    // The rows tell zeroing from masking: dropping just the top bit would turn 0x8000'0001 into 1
    // and 0xFFFF'FFFF into 0x7FFF'FFFF, not 0.
    const struct {
        uint32_t wire;
        uint32_t read;
    } rows[] = {{0, 0}, {4500, 4500}, {0x7FFF'FFFE, 0x7FFF'FFFE}, {0x7FFF'FFFF, 0x7FFF'FFFF},
                {0x8000'0000, 0}, {0x8000'0001, 0}, {0xFFFF'FFFF, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.wire);
        Message m;
        m.flags = Message::kFlagResponse;
        m.answers.push_back({parsedName("box.local."), kTypeA, kClassIN, true, row.wire, AData{{127, 0, 0, 1}}});
        const auto decoded = decode(encode(m));
        ASSERT_TRUE(decoded.message);
        EXPECT_EQ(decoded.message->answers.at(0).ttl, row.read);
    }
}
