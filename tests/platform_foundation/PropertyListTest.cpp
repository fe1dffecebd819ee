/*
 * Checks that property lists survive writing and reading in XML and binary, and that bad values,
 * malformed files and oversized input end in an error instead of a value. Round trips compare the
 * value read back with the original, and plistutil serves as an independent second opinion on both
 * forms. The limit tests build their input by hand, because a writer would refuse or never produce
 * it, and probe just below, at and just above each bound. Failures are judged by a nil or empty
 * result together with a filled ErrorPtr, and by code or message text where the reason matters.
 */
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/XmlPropertyList.h"

#include "Shell.h"
#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>

#include <limits>

using namespace platform;
using Format = PropertyList::Format;

namespace {

// Every kind a property list holds, with the edges of each encoding.
Value everyKind(bool withUIDs) {
    // The integers straddle the one-, two- and four-byte widths and end with the signed 64-bit
    // extremes. The long string and the 100-byte data exceed the 14 that fit in a binary marker's
    // low nibble, so their counts are stored separately. "same" repeats a string and puts 1, true
    // and 1.0 side by side: a writer that shares equal objects may merge the strings but must keep
    // the three numbers apart.
    Value root = Value::makeDictionary({
        {"true", true},
        {"false", false},
        {"integers",
         Value::makeArray({0, 255, 256, 65535, 65536, int64_t(4294967296), -1,
                           std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()})},
        {"reals", Value::makeArray({0.5, -1e-300, 1e300, 3.0})},
        {"ascii", "plain"},
        {"long", "a string longer than fourteen characters"},
        {"unicode", "h\xC3\xA9llo \xF0\x9F\x98\x80"},
        {"empty", ""},
        {"data", Data{0, 1, 2, 0xff}},
        {"longData", Data(100, 0xAB)},
        {"date", Date::fromUnixTime(784111777)},
        {"nested",
         Value::makeArray({Value::makeDictionary({{"k", Value::makeArray()}}), Value::makeDictionary()})},
        {"same", Value::makeArray({"plain", "plain", 1, true, 1.0})},
    });
    // Left out for XML and for the plistutil comparison. 70000 is above 65535, so it does not fit
    // in two bytes.
    if (withUIDs)
        root.set("uid", PropertyListUID::make(70000));
    return root;
}

} // namespace

TEST(PropertyList, RoundTripsEveryKindInBothForms) {
    for (Format format : {Format::XML, Format::Binary}) {
        const Value original = everyKind(format == Format::Binary);
        ErrorPtr error;
        auto data = PropertyList::write(original, format, &error);
        ASSERT_TRUE(data) << error->description();
        Format detected{};
        Value back = PropertyList::read(*data, &detected, &error);
        ASSERT_FALSE(error) << error->description();
        EXPECT_EQ(detected, format);
        EXPECT_EQ(back, original);
        // The kinds are asked for directly, so the check does not depend on whether == tells true,
        // 1 and 1.0 apart.
        EXPECT_TRUE(back["same"].at(3).isBool());
        EXPECT_TRUE(back["same"].at(4).isReal());
        EXPECT_TRUE(back["integers"].at(0).isInteger());
    }
    // Binary dates keep their fractions.
    const Value precise = Value::makeArray({Date::fromReferenceInterval(0.125)});
    // 0.125 is a power of two and exact in a double, so plain equality is a fair test here.
    EXPECT_EQ(PropertyList::read(*PropertyList::write(precise, Format::Binary)), precise);
    // Equal numbers that are not identical keep their own objects: -0.0 stays negative.
    for (Format format : {Format::XML, Format::Binary}) {
        // 0.0 == -0.0 holds for doubles, so comparing the arrays could not reveal a lost sign;
        // signbit can.
        const Value zeros = PropertyList::read(*PropertyList::write(Value::makeArray({0.0, -0.0}), format));
        ASSERT_EQ(zeros.count(), 2u);
        EXPECT_FALSE(std::signbit(zeros.at(0).doubleValue()));
        EXPECT_TRUE(std::signbit(zeros.at(1).doubleValue())) << int(format);
    }
}

TEST(PropertyList, BinaryFormAgreesWithPlistutil) {
    // The tool has to be on the PATH: without it this test fails, it is not skipped.
    ASSERT_TRUE(testsupport::haveTool("plistutil"));
    testsupport::TempDirectory dir;
    const Value original = everyKind(false);
    // Ours (binary) -> plistutil (XML) -> ours.
    auto binary = PropertyList::write(original, Format::Binary);
    ASSERT_TRUE(binary);
    testsupport::writeFileText(dir.file("ours.bplist"), stringFromData(*binary));
    ASSERT_TRUE(testsupport::runCommand("plistutil -i " + dir.file("ours.bplist") + " -o " +
                                        dir.file("theirs.xml") + " -f xml"));
    ErrorPtr error;
    // Compared with the in-memory original, not with our own file, so a mistake shared by our
    // writer and reader would still show.
    EXPECT_EQ(PropertyList::read(dataFromString(testsupport::readFileText(dir.file("theirs.xml"))), nullptr,
                                 &error),
              original);
    EXPECT_FALSE(error);
    // plistutil (binary) -> ours.
    ASSERT_TRUE(testsupport::runCommand("plistutil -i " + dir.file("theirs.xml") + " -o " +
                                        dir.file("theirs.bplist") + " -f bin"));
    // theirs.bplist was made from plistutil's own XML, so this read meets a binary layout our
    // writer had no part in.
    EXPECT_EQ(PropertyList::read(dataFromString(testsupport::readFileText(dir.file("theirs.bplist"))),
                                 nullptr, &error),
              original);
    EXPECT_FALSE(error);
}

TEST(PropertyList, ValuesAPropertyListCannotHoldGiveErrors) {
    Value cyclic = Value::makeArray();
    // The outer array holds an inner one that holds the outer again, so a writer that simply
    // descends would never finish.
    cyclic.append(Value::makeArray({cyclic}));
    // Starts as one empty array and is wrapped kMaximumDepth + 1 times, which makes kMaximumDepth
    // + 2 levels. The exact edge is probed by the nesting test at the end.
    Value deep = Value::makeArray();
    for (size_t i = 0; i < PropertyList::kMaximumDepth + 1; ++i)
        deep = Value::makeArray({deep});
    const Value cases[] = {
        Value(),
        Value::makeArray({Value::null()}),
        Value::makeDictionary({{1, "non-string key"}}),
        Value::makeArray({std::make_shared<Error>("D", 1)}),
        cyclic,
        deep,
    };
    for (Format format : {Format::XML, Format::Binary}) {
        for (const auto& value : cases) {
            ErrorPtr error;
            EXPECT_FALSE(PropertyList::write(value, format, &error)) << Value::typeName(value.type());
            // A fresh ErrorPtr per value means that an error seen here belongs to this write.
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), kPropertyListWriteInvalidError);
        }
    }
    // XML cannot carry NUL or most control characters; carriage returns survive.
    const Value returns = Value::makeArray({"a\r\nb <&> \t"});
    // XML parsers turn a raw CR LF into a single LF, so this text comes back unchanged only if the
    // writer escapes the carriage return.
    EXPECT_EQ(PropertyList::read(*PropertyList::write(returns, Format::XML)), returns);
    // The explicit length of 3 is needed: built from the literal alone, the string would end at
    // the NUL and hold just "a".
    EXPECT_FALSE(PropertyList::write(Value::makeArray({std::string("a\0b", 3)}), Format::XML));
    EXPECT_TRUE(PropertyList::write(Value::makeArray({std::string("a\0b", 3)}), Format::Binary));
    // The two arrays own each other; emptying the outer one breaks the loop so that both can be
    // released.
    cyclic.asArray()->clear();
}

TEST(PropertyList, MalformedInputGivesErrors) {
    // A valid list that the binary cases below damage one byte at a time, so a rejection comes
    // from that byte alone.
    const Data good = *PropertyList::write(Value::makeArray({"x", Value::makeArray({1})}), Format::Binary);
    // Counts back from the end, where the 32-byte trailer sits, so offset 1 is the last byte and 0
    // would index past the data. Trailer byte n is reached with 32 - n: 32 - 6 is the offset size,
    // and 9 is byte 23, the low byte of the top object's number.
    const auto mutated = [&](size_t offsetFromEnd, uint8_t byte) {
        Data copy = good;
        copy[copy.size() - offsetFromEnd] = byte;
        return copy;
    };
    // 100,001 arrays are opened and none closed. The reader has to stop with an error before such
    // nesting uses up the stack.
    std::string deepXml = "<plist><array>";
    for (int i = 0; i < 100000; ++i)
        deepXml += "<array>";
    // Some cases are well formed and wrong only in meaning: 30 February, an integer beyond 64
    // bits, a dictionary entry without its key. Others break the text itself, such as a lone UTF-8
    // lead byte or an element cut off by the end of input.
    const Data cases[] = {
        Data{},
        dataFromString("bplist00"),
        dataFromString("not a plist"),
        Data(good.begin(), good.end() - 1), // truncated trailer
        mutated(32 - 6, 0),                 // offset size 0
        mutated(32 - 7, 9),                 // reference size 9
        mutated(1, 0xFF),                   // offset table beyond the file
        mutated(9, 0x7F),                   // top object out of range
        dataFromString("<plist><array><string>x</array>"),
        dataFromString("<?xml version=\"1.0\"?><plist><dict><key>k</key></dict></plist>"),
        dataFromString("<plist><dict><string>no key</string></dict></plist>"),
        dataFromString("<plist><array>text</array></plist>"),
        dataFromString("<plist><unknown/></plist>"),
        dataFromString("<plist><integer>12x</integer></plist>"),
        dataFromString("<plist><integer>99999999999999999999999</integer></plist>"),
        dataFromString("<plist><real>1.5.5</real></plist>"),
        dataFromString("<plist><data>not base64!</data></plist>"),
        dataFromString("<plist><date>2001-02-30T00:00:00Z</date></plist>"),
        dataFromString("<plist><true>x</true></plist>"),
        dataFromString("<plist><string>a</string><string>b</string></plist>"),
        dataFromString("<array><string>no plist root</string></array>"),
        dataFromString("<plist><string>\xC3</string></plist>"),
        dataFromString("<plist><string>cut"),
        dataFromString(
            "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
            "<plist><string>&b;</string></plist>"),
        dataFromString(deepXml),
    };
    for (const auto& data : cases) {
        ErrorPtr error;
        EXPECT_TRUE(PropertyList::read(data, nullptr, &error).isNil()) << stringFromData(data).substr(0, 40);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kPropertyListReadCorruptError);
    }
}

// In the first file the one object sits at offset 8, right after the header, and the offset table
// at 10. Both inputs are tiny, so the file size gives the reader no hint of the trouble.
TEST(PropertyList, BinaryReaderRejectsCyclesAndHugeExpansion) {
    // Object 0 is an array holding itself.
    const Data selfReference = {
        'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xA1, 0x00, 0x08, // array [ref 0]; offset table
        0,   0,   0,   0,   0,   0,   1,   1,   0,    0,    0,    0, 0, 0, 0, 1,
        0,   0,   0,   0,   0,   0,   0,   0,   0,    0,    0,    0, 0, 0, 0, 10};
    ErrorPtr error;
    EXPECT_TRUE(BinaryPropertyList::read(selfReference, &error).isNil());
    ASSERT_TRUE(error);

    // Thirty arrays each holding the next one twice: 2^30 nodes if expanded.
    Data bomb(reinterpret_cast<const uint8_t*>("bplist00"), reinterpret_cast<const uint8_t*>("bplist00") + 8);
    std::vector<uint8_t> offsets;
    // Objects 0 to 29 take three bytes each, from offset 8 up to 95, and refer twice to the object
    // after them. The leaf then lands at 98 and the table at 99, so one byte is enough for every
    // offset.
    for (uint8_t i = 0; i < 30; ++i) {
        offsets.push_back(uint8_t(bomb.size()));
        bomb.insert(bomb.end(), {0xA2, uint8_t(i + 1), uint8_t(i + 1)});
    }
    offsets.push_back(uint8_t(bomb.size()));
    bomb.push_back(0x08);
    const uint8_t table = uint8_t(bomb.size());
    bomb.insert(bomb.end(), offsets.begin(), offsets.end());
    bomb.insert(bomb.end(), {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 31,
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, table});
    // The first read left an error here; without the reset the check below could pass on the old
    // one.
    error.reset();
    EXPECT_TRUE(BinaryPropertyList::read(bomb, &error).isNil());
    ASSERT_TRUE(error);
    // The wording shows that the node count stopped the read, not some other complaint about the
    // file.
    EXPECT_NE(error->localizedDescription().find("too many"), std::string::npos);
}

namespace {

// A binary list of one array referencing one string or data object
// `references` times: a reader that copies the object for every reference
// builds its bytes times references from a file of about their sum. `kind` is
// the object's marker nibble, `length` its count (UTF-16 units are two bytes).
Data sharedObjectList(uint8_t kind, size_t length, size_t references) {
    Data out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    // Writes the low `bytes` bytes of the value, highest first: 100 in four bytes becomes 0, 0, 0,
    // 100.
    const auto appendBigEndian = [&out](uint64_t value, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            out.push_back(uint8_t(value >> shift));
    };
    const uint64_t arrayOffset = out.size();
    out.insert(out.end(), {0xAF, 0x12}); // an array, its count in a four-byte integer
    appendBigEndian(references, 4);
    // One-byte references, all to object 1, which is the shared string or data.
    out.insert(out.end(), references, 0x01);
    const uint64_t objectOffset = out.size();
    // For kind 0x5 the marker is 0x5F: the low nibble F says that the count follows as an integer
    // object.
    out.insert(out.end(), {uint8_t(kind << 4 | 0x0F), 0x12}); // its length likewise
    appendBigEndian(length, 4);
    for (size_t i = 0; i < length; ++i) {
        // UTF-16 units are stored big-endian, so the zero high byte goes before the 'x'.
        if (kind == 0x6)
            out.push_back(0);
        out.push_back('x');
    }
    const uint64_t table = out.size();
    appendBigEndian(arrayOffset, 4);
    appendBigEndian(objectOffset, 4);
    out.insert(out.end(), {0, 0, 0, 0, 0, 0, 4, 1});
    // The trailer ends with two objects, object 0 (the array) on top, and the table's offset.
    for (const uint64_t field : {uint64_t(2), uint64_t(0), table})
        appendBigEndian(field, 8);
    return out;
}

} // namespace

TEST(PropertyList, BinaryReaderBoundsTheBytesBuiltFromSharedStrings) {
    // A thousand bytes built each time, read under a bound one byte short, at
    // and one byte past them.
    const struct {
        const char* kind;
        uint8_t marker;
        size_t length;
    } kinds[] = {{"data", 0x4, 10}, {"ASCII string", 0x5, 10}, {"UTF-16 string", 0x6, 5}};
    // With 100 references, ten bytes of data or ASCII make 1000, and so do five UTF-16 units at
    // two bytes each.
    for (const auto& kind : kinds) {
        for (const size_t limit : {999, 1000, 1001}) {
            SCOPED_TRACE(testing::Message() << kind.kind << " under a bound of " << limit);
            BinaryPropertyList::Limits limits;
            limits.maximumBuiltBytes = limit;
            ErrorPtr error;
            const Value read =
                BinaryPropertyList::read(sharedObjectList(kind.marker, kind.length, 100), &error, limits);
            // The bound is inclusive: exactly 1000 bytes still pass. A failed read yields a value
            // whose count is 0, not a partly filled array.
            EXPECT_EQ(read.count(), limit >= 1000 ? 100u : 0u);
            EXPECT_EQ(bool(error), limit < 1000);
        }
    }

    // 60 KB read 10,000 times over: 600 MB built from a 70 KB file.
    ErrorPtr error;
    // No limits are passed, so this exercises the reader's default bound.
    EXPECT_TRUE(BinaryPropertyList::read(sharedObjectList(0x5, 60000, 10000), &error).isNil());
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find("too much text and data"), std::string::npos);
}

TEST(PropertyList, XmlReaderBoundsTheKeysAndValuesItBuilds) {
    // A dictionary with one key, holding an array of `values - 3` booleans:
    // `values` keys and values in all.
    const auto document = [](size_t values) {
        std::string xml = "<plist><dict><key>k</key><array>";
        // Starts at 3 because the dictionary, its key and the array already count: 99 asks for 96
        // booleans. A request below 3 would still produce those three.
        for (size_t i = 3; i < values; ++i)
            xml += "<true/>";
        return dataFromString(xml + "</array></dict></plist>");
    };
    for (const size_t values : {99, 100, 101}) {
        SCOPED_TRACE(testing::Message() << values << " keys and values");
        ErrorPtr error;
        // Calls the XML reader directly, since PropertyList::read as used here takes no such
        // bound; 100 is the most keys and values allowed.
        const Value read = XmlPropertyList::read(document(values), PropertyList::kMaximumDepth, 100, &error);
        // At 100 the array still arrives with its 97 booleans; at 101 nothing is kept, and looking
        // up "k" in the failed result counts 0.
        EXPECT_EQ(read["k"].count(), values <= 100 ? values - 3 : 0u);
        EXPECT_EQ(bool(error), values > 100);
    }
}

TEST(PropertyList, XmlFormReadsWhatOthersWrite) {
    // Whitespace between elements has to be ignored, and so do the line breaks and tabs inside the
    // base64: AAEC gives 0, 1, 2 and /w== gives 0xff.
    const char* text = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>lang_key</key>
	<string>fr</string>
	<key>count</key>
	<integer>-12</integer>
	<key>hex</key>
	<integer>0x1F</integer>
	<key>ratio</key>
	<real>-2.5e3</real>
	<key>when</key>
	<date>1994-11-06T08:49:37Z</date>
	<key>bytes</key>
	<data>
	AAEC
	/w==
	</data>
	<key>flags</key>
	<array><true/><false/></array>
	<key>ref</key>
	<dict><key>CF$UID</key><integer>3</integer></dict>
</dict>
</plist>
)";
    ErrorPtr error;
    const Value value = PropertyList::read(dataFromString(text), nullptr, &error);
    ASSERT_FALSE(error) << error->description();
    // 0x1F is read as 31, and the dictionary whose one key is CF$UID becomes a UID object instead
    // of staying a dictionary.
    EXPECT_EQ(value, Value::makeDictionary({{"lang_key", "fr"},
                                            {"count", -12},
                                            {"hex", 31},
                                            {"ratio", -2500.0},
                                            {"when", Date::fromUnixTime(784111777)},
                                            {"bytes", Data{0, 1, 2, 0xff}},
                                            {"flags", Value::makeArray({true, false})},
                                            {"ref", PropertyListUID::make(3)}}));
}

// `count` arrays, each but the innermost (empty) one holding the next.
Value nestedArrays(size_t count) {
    Value value = Value::makeArray();
    // Starts at 1 because the empty innermost array already counts as one level; nestedArrays(3)
    // wraps it twice.
    for (size_t i = 1; i < count; ++i)
        value = Value::makeArray({value});
    return value;
}

// Built as plain text, so it can go deeper than the writer allows. For a count of 2 the body is
// two opening tags followed by two closing ones, which reads as nestedArrays(2).
std::string nestedXml(size_t count) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    for (size_t i = 0; i < count; ++i)
        text += "<array>";
    for (size_t i = 0; i < count; ++i)
        text += "</array>";
    return text + "</plist>";
}

// The binary form of nestedArrays(count), laid out by hand: no writer stands
// between the test and a reader's limit. References and offsets take two bytes.
Data nestedBinary(size_t count) {
    Data out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<size_t> offsets;
    for (size_t i = 0; i < count; ++i) {
        offsets.push_back(out.size());
        // Object i holds object i + 1, its number split into high and low byte; the last one is an
        // empty array and ends the chain.
        if (i + 1 < count)
            out.insert(out.end(), {0xA1, uint8_t((i + 1) >> 8), uint8_t(i + 1)});
        else
            out.push_back(0xA0);
    }
    const size_t table = out.size();
    // Object i starts at 8 + 3 * i, which must fit in two bytes. That holds up to a count of
    // 21843, so raising kMaximumDepth beyond 21842 would need wider offsets here.
    for (const size_t offset : offsets)
        out.insert(out.end(), {uint8_t(offset >> 8), uint8_t(offset)});
    // The trailer: six unused bytes, the offset and reference sizes, then the
    // object count, the top object and the table's offset (64-bit, big-endian).
    out.insert(out.end(), {0, 0, 0, 0, 0, 0, 2, 2});
    for (const uint64_t field : {uint64_t(count), uint64_t(0), uint64_t(table)})
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(uint8_t(field >> shift));
    return out;
}

TEST(PropertyList, BothFormsReadAndWriteNestingUpToTheMaximumDepthAndNoDeeper) {
    const size_t limit = PropertyList::kMaximumDepth;
    // Taken from the constant, so the test follows a change of the limit. The outermost array
    // counts as level one, and exactly `limit` levels must still pass.
    for (const size_t count : {limit - 1, limit, limit + 1}) {
        SCOPED_TRACE(testing::Message() << count << " nested arrays");
        const bool fits = count <= limit;
        const Value value = nestedArrays(count);
        for (const Format format : {Format::XML, Format::Binary}) {
            ErrorPtr error;
            const auto written = PropertyList::write(value, format, &error);
            EXPECT_EQ(bool(written), fits);
            EXPECT_EQ(bool(error), !fits);
            if (written) {
                EXPECT_EQ(PropertyList::read(*written), value);
            }
        }
        // These inputs do not come from the writer, which refuses limit + 1 levels, so the
        // reader's own limit is tested on its own.
        for (const Data& text : {dataFromString(nestedXml(count)), nestedBinary(count)}) {
            ErrorPtr error;
            const Value read = PropertyList::read(text, nullptr, &error);
            EXPECT_EQ(bool(error), !fits);
            // Beyond the limit the result is nil, not the outer levels that were still within
            // bounds.
            EXPECT_EQ(read, fits ? value : Value());
        }
    }
}
