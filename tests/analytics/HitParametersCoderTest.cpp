// The stored form of a hit's parameters: what goes in comes back, values the
// compact form does not hold and earlier releases' forms still go through the
// store's transformer, and damaged bytes (down to one flipped bit) are refused
// rather than read as another hit.

#include "Analytics/Storage/ANLHitParametersCoder.h"

#include "platform/foundation/Date.h"
#include "platform/foundation/KeyedArchive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using platform::Data;
using platform::Value;

namespace {

// The row the stored bytes belong to.
constexpr int64_t kRow = 1;

ANLParameters hitParameters() {
    return {
        {"&t", Value("event")},
        {"&ea", Value("caf\xc3\xa9 \xe2\x98\x95 & more=1")},
        {"&cd", Value::null()},
        {"&ev", Value(int64_t(-42))},
        {"&_s", Value(std::numeric_limits<int64_t>::max())},
        {"&min", Value(std::numeric_limits<int64_t>::min())},
        {"&qt", Value(0.25)},
        {"&neg", Value(-0.0)},
        {"&je", Value(true)},
        {"&fl", Value(false)},
        {"", Value(std::string(70000, 'x'))},
        {std::string(300, 'k'), Value("")},
        {"anlVersion", Value("3.12")},
    };
}

TEST(ANLHitParametersCoderTest, EveryKindOfParameterComesBackFromTheCompactForm) {
    const ANLParameters parameters = hitParameters();
    const std::optional<Data> packed = ANLHitParametersCoder::pack(parameters, kRow);
    ASSERT_TRUE(packed);
    platform::ErrorPtr error;
    const std::optional<ANLParameters> unpacked = ANLHitParametersCoder::unpack(*packed, kRow, &error);
    ASSERT_TRUE(unpacked) << error->description();
    EXPECT_EQ(*unpacked, parameters);
    // Identity, not just numeric equality: -0.0 stays negative, integers and booleans keep their kind.
    EXPECT_TRUE(std::signbit(unpacked->at("&neg").doubleValue()));
    EXPECT_TRUE(unpacked->at("&ev").isInteger());
    EXPECT_TRUE(unpacked->at("&je").isBool());
    EXPECT_TRUE(unpacked->at("&cd").isNull());

    // Marker, version, no entries, then the CRC-32 of the row's number (1, 8 bytes) and those three bytes.
    EXPECT_EQ(*ANLHitParametersCoder::pack({}, kRow), (Data{0xA7, 0x04, 0x00, 0xCD, 0xE0, 0x52, 0x12}));
    EXPECT_EQ(ANLHitParametersCoder::unpack(*ANLHitParametersCoder::pack({}, kRow), kRow), ANLParameters());
    // What earlier releases wrote still reads, in any row: checked over the bytes alone, and unchecked.
    EXPECT_EQ(ANLHitParametersCoder::unpack(Data{0xA7, 0x02, 0x00, 0x75, 0xF0, 0x40, 0x11}, kRow + 1), ANLParameters());
    EXPECT_EQ(ANLHitParametersCoder::unpack(Data{0xA7, 0x01, 0x00}, kRow), ANLParameters());
    Data unchecked = *ANLHitParametersCoder::pack(parameters, kRow);
    unchecked[1] = 0x01;
    unchecked.resize(unchecked.size() - 4);
    EXPECT_EQ(ANLHitParametersCoder::unpack(unchecked, kRow), parameters);
}

// Through the store's transformer: stored bytes pass as they are; other
// parameters are stored as a checked keyed archive of their dictionary, and
// the bare archives of every earlier release's hits still read.
TEST(ANLHitParametersCoderTest, TheStoreKeepsCompactBytesAndArchivesTheRest) {
    const auto transformer = ANLHitParametersCoder::transformer();
    const Data packed = *ANLHitParametersCoder::pack(hitParameters(), kRow);
    const std::optional<Data> stored = transformer->encode(Value(packed), nullptr);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, packed);
    EXPECT_EQ(ANLHitParametersCoder::parametersOf(transformer->decode(*stored, nullptr), kRow), hitParameters());

    const ANLParameters odd[] = {
        {{"&t", Value("event")}, {"&list", Value::makeArray({"a", int64_t(1)})}},
        {{"&t", Value("event")}, {"&raw", Value(Data{1, 2, 3})}},
    };
    for (const ANLParameters& parameters : odd) {
        EXPECT_FALSE(ANLHitParametersCoder::pack(parameters, kRow));
        const std::optional<Data> encoded = ANLHitParametersCoder::encode(parameters, kRow);
        ASSERT_TRUE(encoded);
        EXPECT_EQ((Data(encoded->begin(), encoded->begin() + 8)), (Data{0xA7, 0x05, 'b', 'p', 'l', 'i', 's', 't'}));
        EXPECT_EQ(*transformer->encode(Value(*encoded), nullptr), *encoded);
        EXPECT_EQ(ANLHitParametersCoder::parametersOf(transformer->decode(*encoded, nullptr), kRow), parameters);
        Value dictionary = Value::makeDictionary();
        for (const auto& [name, value] : parameters) dictionary.set(name, value);
        const std::optional<Data> archived = transformer->encode(dictionary, nullptr);
        ASSERT_TRUE(archived);
        EXPECT_EQ(std::string(archived->begin(), archived->begin() + 6), "bplist");
        EXPECT_EQ(ANLHitParametersCoder::parametersOf(transformer->decode(*archived, nullptr), kRow), parameters);
    }

    Value earlier = Value::makeDictionary();
    for (const auto& [name, value] : hitParameters()) earlier.set(name, value);
    const std::optional<Data> archive = platform::KeyedArchive::encode(earlier);
    ASSERT_TRUE(archive);
    EXPECT_EQ(ANLHitParametersCoder::parametersOf(transformer->decode(*archive, nullptr), kRow), hitParameters());
}

Data bytes(std::initializer_list<int> values) {
    Data out;
    for (int value : values) out.push_back(uint8_t(value));
    return out;
}

TEST(ANLHitParametersCoderTest, DamagedBytesAreRefusedWithAnError) {
    const struct {
        const char* name;
        Data bytes;
    } cases[] = {
        {"nothing", {}},
        {"another marker", bytes({0x00, 0x01, 0x00})},
        {"a later version", bytes({0xA7, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {"entries too short for their checksum", bytes({0xA7, 0x02, 0x00, 0x75, 0xF0, 0x40})},
        {"entries with another checksum", bytes({0xA7, 0x02, 0x00, 0x75, 0xF0, 0x40, 0x10})},
        {"an archive too short for its checksum", bytes({0xA7, 0x03, 0x00})},
        {"no count", bytes({0xA7, 0x01})},
        {"an unknown kind", bytes({0xA7, 0x01, 0x01, 0x09, 0x01, 'k'})},
        {"a key longer than the rest", bytes({0xA7, 0x01, 0x01, 0x00, 0x05, 'k'})},
        {"a string longer than the rest", bytes({0xA7, 0x01, 0x01, 0x03, 0x01, 'k', 0x7f, 'v'})},
        {"a huge length", bytes({0xA7, 0x01, 0x01, 0x03, 0x01, 'k', 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0x01})},
        {"a varint of eleven bytes", bytes({0xA7, 0x01, 0x01, 0x04, 0x01, 'k', 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                           0x80, 0x80, 0x80, 0x01})},
        {"a cut real", bytes({0xA7, 0x01, 0x01, 0x05, 0x01, 'k', 0, 0, 0})},
        {"fewer entries than counted", bytes({0xA7, 0x01, 0x02, 0x00, 0x01, 'k'})},
        {"a huge count", bytes({0xA7, 0x01, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x00, 0x01, 'k'})},
        {"a repeated key", bytes({0xA7, 0x01, 0x02, 0x00, 0x01, 'k', 0x00, 0x01, 'k'})},
        {"bytes after the last entry", bytes({0xA7, 0x01, 0x01, 0x00, 0x01, 'k', 0x00})},
    };
    for (const auto& entry : cases) {
        platform::ErrorPtr error;
        EXPECT_FALSE(ANLHitParametersCoder::unpack(entry.bytes, kRow, &error)) << entry.name;
        ASSERT_TRUE(error) << entry.name;
        EXPECT_EQ(error->code(), platform::kCoderReadCorruptError) << entry.name;
    }
    // An archive's prefix and garbage, and a stored value of neither kind.
    const auto transformer = ANLHitParametersCoder::transformer();
    platform::ErrorPtr error;
    EXPECT_FALSE(ANLHitParametersCoder::parametersOf(
        transformer->decode(bytes({'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xff}), nullptr), kRow, &error));
    EXPECT_TRUE(error);
    error.reset();
    EXPECT_FALSE(ANLHitParametersCoder::parametersOf(Value("text"), kRow, &error));
    EXPECT_TRUE(error);
}

// Every varint of the form (entry count, key and string lengths, zigzag
// integers) either side of one byte: 127 takes one byte, 128 two.
TEST(ANLHitParametersCoderTest, VarintsEitherSideOfOneByteComeBack) {
    const auto packedSize = [](const ANLParameters& parameters) {
        const std::optional<Data> packed = ANLHitParametersCoder::pack(parameters, kRow);
        EXPECT_TRUE(packed);
        EXPECT_EQ(ANLHitParametersCoder::unpack(*packed, kRow), parameters);
        return packed ? packed->size() : 0;
    };
    std::map<uint64_t, size_t> sizes[4];
    for (uint64_t n : {127u, 128u, 129u}) {
        ANLParameters counted;
        for (uint64_t i = 0; i < n; ++i) counted["&k" + std::to_string(1000 + i)] = Value::null();
        sizes[0][n] = packedSize(counted);
        sizes[1][n] = packedSize({{std::string(n, 'k'), Value::null()}});
        sizes[2][n] = packedSize({{"&s", Value(std::string(n, 's'))}});
        // Zigzag: 127 is -64, 128 is 64, 129 is -65.
        const int64_t zigzagged = int64_t(n >> 1) ^ -int64_t(n & 1);
        sizes[3][n] = packedSize({{"&i", Value(zigzagged)}});
    }
    const size_t entryBytes = 1 + 1 + 6; // kind, key length, "&k1000"
    EXPECT_EQ(sizes[0][128] - sizes[0][127], entryBytes + 1);
    EXPECT_EQ(sizes[0][129] - sizes[0][128], entryBytes);
    for (int kind = 1; kind < 4; ++kind) {
        EXPECT_EQ(sizes[kind][128] - sizes[kind][127], kind == 3 ? 1u : 2u) << kind;
        EXPECT_EQ(sizes[kind][129] - sizes[kind][128], kind == 3 ? 0u : 1u) << kind;
    }
}

// Every single flipped bit of either checked form is caught (the forms
// without a checksum are only ever read, as the earlier releases left them).
TEST(ANLHitParametersCoderTest, EveryFlippedBitOfAStoredHitIsRefused) {
    const ANLParameters forms[] = {
        {{"&t", Value("event")}, {"&ea", Value("tap")}, {"&ev", Value(int64_t(300))}, {"&qt", Value(1.5)}},
        {{"&t", Value("event")}, {"&list", Value::makeArray({"a", int64_t(1)})}},
    };
    for (const ANLParameters& parameters : forms) {
        const std::optional<Data> stored = ANLHitParametersCoder::encode(parameters, kRow);
        ASSERT_TRUE(stored);
        ASSERT_EQ(ANLHitParametersCoder::unpack(*stored, kRow), parameters);
        size_t refused = 0;
        for (size_t bit = 0; bit < stored->size() * 8; ++bit) {
            Data flipped = *stored;
            flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
            platform::ErrorPtr error;
            if (!ANLHitParametersCoder::unpack(flipped, kRow, &error) && error && error->code() == platform::kCoderReadCorruptError) {
                ++refused;
            }
        }
        EXPECT_EQ(refused, stored->size() * 8);
    }
}

TEST(ANLHitParametersCoderTest, NoCutOfAStoredHitPassesForAShorterHit) {
    const std::optional<Data> packed = ANLHitParametersCoder::pack(
        {{"&t", Value("event")}, {"&ea", Value("tap")}, {"&ev", Value(int64_t(300))}, {"&qt", Value(1.5)}}, kRow);
    ASSERT_TRUE(packed);
    for (size_t length = 0; length < packed->size(); ++length) {
        platform::ErrorPtr error;
        const Data cut(packed->begin(), packed->begin() + std::ptrdiff_t(length));
        EXPECT_FALSE(ANLHitParametersCoder::unpack(cut, kRow, &error)) << length;
        EXPECT_TRUE(error) << length;
    }
}

// Bytes written for one row read in that row only: parameters copied into
// another row are refused there (the copy would otherwise send the hit twice),
// in either form, for the rows either side, and for a row number far off.
TEST(ANLHitParametersCoderTest, StoredBytesReadOnlyInTheirOwnRow) {
    const ANLParameters forms[] = {
        {{"&t", Value("event")}, {"&ea", Value("tap")}},
        {{"&t", Value("event")}, {"&list", Value::makeArray({"a", int64_t(1)})}},
    };
    constexpr int64_t kOwnRow = 41;
    for (const ANLParameters& parameters : forms) {
        const std::optional<Data> stored = ANLHitParametersCoder::encode(parameters, kOwnRow);
        ASSERT_TRUE(stored);
        for (int64_t row : {kOwnRow - 1, kOwnRow, kOwnRow + 1, kOwnRow + (int64_t(1) << 32)}) {
            platform::ErrorPtr error;
            const std::optional<ANLParameters> read = ANLHitParametersCoder::unpack(*stored, row, &error);
            if (row == kOwnRow) {
                EXPECT_EQ(read, parameters);
                continue;
            }
            EXPECT_FALSE(read) << row;
            ASSERT_TRUE(error) << row;
            EXPECT_EQ(error->code(), platform::kCoderReadCorruptError) << row;
        }
    }
}

} // namespace
