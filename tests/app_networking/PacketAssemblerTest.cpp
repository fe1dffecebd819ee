/*
 * Tests how a byte stream is cut into packets, each an eight-byte header (length, then type, both
 * little-endian) followed by its payload. The frame helper builds wire bytes with the header's own
 * encoder, the tests append them to a PacketAssembler in pieces of different sizes, and drain
 * takes packets out until next() has none. The last two tests hand the assembler a HeldBytesBudget
 * and follow how much of it is held while a packet is started, handed out, refused or dropped by a
 * reset.
 */
#include "app/networking/PacketAssembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The length field is taken from the payload itself, so the two agree. For type 0 and "hello,
// peer" the result is 19 bytes: 0B 00 00 00, four zero bytes for the type, then the 11 characters.
std::vector<uint8_t> frame(int32_t type, const std::string& payload) {
    PacketHeader header{uint32_t(payload.size()), type};
    auto bytes = header.encode();
    std::vector<uint8_t> out(bytes.begin(), bytes.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// An empty result from next() ends the loop both when a packet is still incomplete and when the
// stream is broken, so a test that must tell these apart asks broken() as well. Payloads are
// copied by range, which keeps zero bytes inside the strings.
std::vector<std::pair<int32_t, std::string>> drain(PacketAssembler& assembler) {
    std::vector<std::pair<int32_t, std::string>> out;
    while (auto packet = assembler.next()) {
        out.emplace_back(packet->header.packetType, std::string(packet->payload.begin(), packet->payload.end()));
    }
    return out;
}

} // namespace

TEST(PacketHeader, EncodesLittleEndianWithoutCopyingTheStruct) {
    const PacketHeader header{0x01020304u, -2};
    const auto bytes = header.encode();
    // Four different length bytes reveal any swap in order. The type checks the sign: -2 is
    // 0xFFFFFFFE in two's complement, so its lowest byte FE comes first.
    const std::vector<uint8_t> expected{0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
    const PacketHeader back = PacketHeader::decode(bytes.data());
    EXPECT_EQ(back.length, 0x01020304u);
    EXPECT_EQ(back.packetType, -2);
}

TEST(PacketAssembler, DeliversAPacketSplitAtEveryOffset) {
    const auto bytes = frame(0, "hello, peer");
    // Both ends are included: for these 19 bytes, split 0 makes the first append empty and split
    // 19 makes the second one empty. The splits between them cut inside the header, right after it
    // and inside the payload.
    for (size_t split = 0; split <= bytes.size(); ++split) {
        PacketAssembler assembler;
        assembler.append(bytes.data(), split);
        auto first = drain(assembler);
        assembler.append(bytes.data() + split, bytes.size() - split);
        auto second = drain(assembler);
        first.insert(first.end(), second.begin(), second.end());
        ASSERT_EQ(first.size(), 1u) << "split at " << split;
        EXPECT_EQ(first[0].second, "hello, peer");
        // By now first also contains second, so the difference is what the first append alone
        // delivered: 1 when it had all 19 bytes, otherwise 0.
        EXPECT_EQ(split == bytes.size() ? 1u : 0u, first.size() - second.size()) << "split at " << split;
    }
}

TEST(PacketAssembler, DeliversSeveralPacketsOfOneReadInOrder) {
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, std::string>> packets;
    };
    // A header with length 0 is already a whole packet, so it must come out without waiting for
    // more bytes, even as the last thing in the stream. Types are passed through unjudged,
    // negative ones included.
    const std::vector<Case> cases = {
        {"two commands", {{0, "first"}, {0, "second"}}},
        {"empty payload then a header", {{1, ""}, {0, "after empty"}}},
        {"only empty payloads", {{0, ""}, {1, ""}, {0, ""}}},
        {"unknown types are carried", {{2, "x"}, {-7, "y"}, {1000, ""}}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> stream;
        for (const auto& [type, payload] : c.packets) {
            const auto f = frame(type, payload);
            stream.insert(stream.end(), f.begin(), f.end());
        }
        PacketAssembler assembler;
        assembler.append(stream.data(), stream.size());
        EXPECT_EQ(drain(assembler), c.packets) << c.name;
        EXPECT_EQ(assembler.bufferedBytes(), 0u) << c.name;
    }
}

TEST(PacketAssembler, LargestAudioPacketFedThreeBytesAtATime) {
    std::string payload(8000, '\0');
    // Since 7 is odd, the low byte runs through all 256 values before it repeats, so bytes lost or
    // shifted at a joint between appends change the comparison below.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 7);
    const auto bytes = frame(1, payload);
    PacketAssembler assembler;
    std::vector<std::pair<int32_t, std::string>> delivered;
    for (size_t at = 0; at < bytes.size(); at += 3) {
        // The 8008 bytes make 2669 full steps of three and one of a single byte, which the minimum
        // keeps within the buffer. The third step carries the last two header bytes and the first
        // payload byte.
        assembler.append(bytes.data() + at, std::min<size_t>(3, bytes.size() - at));
        auto got = drain(assembler);
        delivered.insert(delivered.end(), got.begin(), got.end());
    }
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].first, 1);
    EXPECT_EQ(delivered[0].second, payload);
}

TEST(PacketAssembler, OversizedLengthBreaksTheStream) {
    struct Case {
        uint32_t length;
        bool broken;
    };
    // In each row next() yields nothing, so broken() is what separates waiting for a payload from
    // refusing it. The largest 32-bit length is there because adding the header size to it in 32
    // bits would wrap round to 7.
    for (const Case c : {Case{PacketAssembler::kMaxPayloadLength, false}, Case{PacketAssembler::kMaxPayloadLength + 1, true},
                         Case{0xFFFFFFFFu, true}}) {
        PacketAssembler assembler;
        const auto header = PacketHeader{c.length, 0}.encode();
        assembler.append(header.data(), header.size());
        EXPECT_FALSE(assembler.next().has_value());
        EXPECT_EQ(assembler.broken(), c.broken) << c.length;
        if (c.broken) {
            // A well-formed packet after the fault must not be delivered either: once a length is
            // refused, there is no telling where the next header starts.
            const auto more = frame(0, "ignored");
            assembler.append(more.data(), more.size());
            EXPECT_FALSE(assembler.next().has_value());
        }
    }
}

// A packet within the assembler's own share takes nothing from the budget the
// process's assemblers share; one byte more takes its whole length, from the
// header on, until it is handed out or the stream starts again. One the
// budget cannot hold breaks the stream and takes nothing.
TEST(PacketAssembler, PacketsPastTheOwnShareHoldTheSharedBudget) {
    constexpr uint32_t kShare = PacketAssembler::kOwnShare;
    struct Row {
        const char* name;
        uint32_t length;
        size_t limit;
        size_t taken; // from the header until the packet is out
        bool broken;
    };
    // A limit of 0 in the first two rows shows that nothing is asked of the budget up to the
    // share. In the fourth, a budget of kShare bytes refuses a packet of kShare + 1, so the charge
    // is the whole length and not the one byte of excess.
    const Row rows[] = {
        {"one under the share", kShare - 1, 0, 0, false},
        {"at the share", kShare, 0, 0, false},
        {"one over the share", kShare + 1, kShare + 1, kShare + 1, false},
        {"one over the share, the budget one short", kShare + 1, kShare, 0, true},
        {"the largest packet within the budget", PacketAssembler::kMaxPayloadLength, PacketAssembler::kMaxPayloadLength,
         PacketAssembler::kMaxPayloadLength, false},
        {"oversized", PacketAssembler::kMaxPayloadLength + 1, HeldBytesBudget::kPeersLimit, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HeldBytesBudget budget(row.limit);
        const std::string payload(row.length, 'x');
        const auto bytes = frame(PacketHeader::kAudio, payload);
        {
            // The budget is declared outside this block so that it outlives the assembler and can
            // still be read once the assembler is gone.
            PacketAssembler assembler(budget);
            // The header and one payload byte are enough to make the length known while the packet
            // stays incomplete, so the amount held can be seen before anything is handed out.
            assembler.append(bytes.data(), PacketHeader::kWireSize + 1);
            EXPECT_FALSE(assembler.next().has_value());
            EXPECT_EQ(assembler.broken(), row.broken);
            EXPECT_EQ(budget.held(), row.taken);
            EXPECT_EQ(assembler.budgetTaken(), row.taken);
            assembler.append(bytes.data() + PacketHeader::kWireSize + 1, bytes.size() - PacketHeader::kWireSize - 1);
            const auto packet = assembler.next();
            EXPECT_EQ(packet.has_value(), !row.broken);
            if (packet) {
                EXPECT_EQ(packet->payload.size(), row.length);
            }
            EXPECT_EQ(budget.held(), 0u) << "handed out: given back";
            // A second header leaves another packet under way when the block ends, so the
            // destructor has something to give back. In the refused rows the stream stays broken
            // and the amount stays 0.
            assembler.append(bytes.data(), PacketHeader::kWireSize);
            assembler.next();
            EXPECT_EQ(budget.held(), row.taken) << "the next one under way";
        }
        EXPECT_EQ(budget.held(), 0u) << "the assembler gone: given back";
    }
}

// The stream starting again gives back what the packet under way took, and
// forgets a fault.
TEST(PacketAssembler, ResetGivesBackWhatThePacketUnderWayTook) {
    // The budget fits exactly one packet of the largest size, so the first assembler's header uses
    // it up and the same header is refused in the second.
    HeldBytesBudget budget(PacketAssembler::kMaxPayloadLength);
    PacketAssembler assembler(budget);
    const auto header = PacketHeader{PacketAssembler::kMaxPayloadLength, 0}.encode();
    assembler.append(header.data(), header.size());
    EXPECT_FALSE(assembler.next());
    EXPECT_EQ(budget.held(), PacketAssembler::kMaxPayloadLength);
    PacketAssembler second(budget);
    second.append(header.data(), header.size());
    EXPECT_FALSE(second.next());
    EXPECT_EQ(second.fault(), PacketAssembler::Fault::OverBudget);
    assembler.reset();
    EXPECT_EQ(budget.held(), 0u);
    second.reset();
    const auto bytes = frame(0, "after");
    second.append(bytes.data(), bytes.size());
    ASSERT_TRUE(second.next());
    EXPECT_EQ(budget.held(), 0u);
}
