/*
 * Tests the encoder and decoder of keyed archives, binary property lists in which a flat
 * "$objects" array holds the objects and UIDs refer to them by index. Values go through
 * KeyedArchive::encode and back through decode, and an external tool and stored files check the
 * format independently. Archives put together by hand reach the decoder with structures that the
 * encoder would not produce, such as cycles, bad indexes and foreign classes. Bounds on nesting
 * and on the total text are met exactly and then exceeded.
 */
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/PropertyList.h"

#include "Shell.h"
#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>

#include <random>

using namespace platform;

namespace {

// A reference to the object at this index of "$objects", not a number value. Index 0 is the
// "$null" entry.
Value uid(uint64_t value) {
    return PropertyListUID::make(value);
}

// The sample used across the tests: two strings and a nested dictionary, so that its archive holds
// strings, a number and two containers of the same class.
Value commandDictionary() {
    return Value::makeDictionary({
        {"commandKey", "CMD_HANDSHAKE"},
        {"fromKey", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
        {"payloadKey", Value::makeDictionary({{"channel", 1}})},
    });
}

// The class entry that dictionaries point to through "$class". It serves both to build archives by
// hand and as the expected form of what the encoder writes.
Value dictionaryClass() {
    return Value::makeDictionary(
        {{"$classname", "NSDictionary"}, {"$classes", Value::makeArray({"NSDictionary", "NSObject"})}});
}

// An archive assembled by hand around the given objects (object 0 is added).
Data archiveOf(Array objects, Value root = uid(1), Value archiver = "NSKeyedArchiver",
               Value version = 100000) {
    // Putting "$null" in front moves every given object up by one, so the first one passed has
    // index 1, which is also the default root. archiveOf({"x"}) yields the objects "$null" and
    // "x", with "x" as the root.
    objects.insert(objects.begin(), Value("$null"));
    return *BinaryPropertyList::write(Value::makeDictionary({
        {"$archiver", archiver},
        {"$version", version},
        {"$top", Value::makeDictionary({{"root", root}})},
        {"$objects", Value::makeArray(std::move(objects))},
    }));
}

} // namespace

TEST(KeyedArchive, RoundTripsDictionariesOfPlainValues) {
    // The cases include a number as a dictionary key, an integer beyond 32 bits (2^40), empty
    // containers, and roots that are not dictionaries. A null member has to survive as a value.
    const Value cases[] = {
        commandDictionary(),
        Value::makeDictionary({{"commandKey", "CMD_PEER_WILL_START_AUDIO"},
                               {"fromKey", "peer"},
                               {"payloadKey", Value::makeDictionary({{"Sender", "peer"}})}}),
        Value::makeDictionary({{"payloadKey", ""}}),
        Value::makeDictionary({{"n", Value::makeArray({true, -5, 2.5, int64_t(1) << 40, "x", Data{1, 2}})},
                               {"null", Value::null()},
                               {"unicode", "\xE6\x97\xA5\xE6\x9C\xAC"},
                               {2, "number key"}}),
        Value::makeArray({Value::makeArray(), Value::makeDictionary()}),
        Value("a plain string root"),
    };
    for (const auto& value : cases) {
        ErrorPtr error;
        auto data = KeyedArchive::encode(value, &error);
        ASSERT_TRUE(data) << error->description();
        // The same error variable serves both steps, so the check after it covers encoding as well
        // as decoding.
        EXPECT_EQ(KeyedArchive::decode(*data, &error), value);
        EXPECT_FALSE(error);
    }
}

TEST(KeyedArchive, SharesOnlyIdenticalScalars) {
    // 0.0 and -0.0 are equal numbers but different values; so are 1 and 1.0 and true.
    const Value value = Value::makeArray({0.0, -0.0, 0.0, 1, 1.0, true, "1", -0.0});
    const auto data = KeyedArchive::encode(value);
    ASSERT_TRUE(data);
    const Value decoded = KeyedArchive::decode(*data);
    ASSERT_EQ(decoded.count(), value.count());
    for (size_t i = 0; i < value.count(); ++i) {
        // Comparing types catches an encoder that merges 1, 1.0 and true into one entry.
        EXPECT_EQ(decoded.at(i).type(), value.at(i).type()) << i;
        if (value.at(i).type() == Value::Type::Real) {
            // 0.0 == -0.0 is true in floating point, so only the sign bit shows whether the two
            // were kept apart.
            EXPECT_EQ(std::signbit(decoded.at(i).doubleValue()), std::signbit(value.at(i).doubleValue())) << i;
        }
    }
    // Repeated identical values still share one entry: $null, the array, 0.0, -0.0, 1, 1.0, true, "1", the class.
    const Value archive = PropertyList::read(*data);
    EXPECT_EQ(archive["$objects"].count(), 9u);
}

TEST(KeyedArchive, PlistutilReadsTheArchiverStructure) {
    // A missing tool fails the test; it is not skipped.
    ASSERT_TRUE(testsupport::haveTool("plistutil"));
    testsupport::TempDirectory dir;
    auto data = KeyedArchive::encode(commandDictionary());
    ASSERT_TRUE(data);
    testsupport::writeFileText(dir.file("command.archive"), stringFromData(*data));
    auto xml = testsupport::runCommand("plistutil -i " + dir.file("command.archive") + " -f xml");
    ASSERT_TRUE(xml);
    EXPECT_NE(xml->find("<key>$archiver</key>\n\t<string>NSKeyedArchiver</string>"), std::string::npos)
        << *xml;
    EXPECT_NE(xml->find("<key>CF$UID</key>"), std::string::npos);

    // Reading the XML must turn the CF$UID dictionaries back into UIDs, or the comparison of
    // "$top" with uid(1) and the lookups below would not work.
    const Value archive = PropertyList::read(dataFromString(*xml));
    ASSERT_TRUE(archive.isDictionary()) << *xml;
    EXPECT_EQ(archive["$version"], Value(100000));
    EXPECT_EQ(archive["$top"], Value::makeDictionary({{"root", uid(1)}}));
    const Value objects = archive["$objects"];
    EXPECT_EQ(objects.at(0), Value("$null"));
    // The root dictionary: keys, then values, then its class after its members.
    const Value root = objects.at(1);
    // Keys and values are two parallel lists of references, so both must have one entry for each
    // of the three pairs.
    ASSERT_EQ(root["NS.keys"].count(), 3u);
    ASSERT_EQ(root["NS.objects"].count(), 3u);
    const Value rootClass = objects.at(size_t(root["$class"].as<PropertyListUID>()->value()));
    EXPECT_EQ(rootClass, dictionaryClass());
    std::vector<std::string> keys;
    // The entries are references, so each key's text is found by looking its index up in
    // "$objects".
    for (const auto& ref : *root["NS.keys"].asArray()) {
        keys.push_back(objects.at(size_t(ref.as<PropertyListUID>()->value())).stringOr());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"commandKey", "fromKey", "payloadKey"}));
    // What plistutil printed is the whole archive: written back as binary, it decodes again.
    ErrorPtr error;
    EXPECT_EQ(KeyedArchive::decode(*BinaryPropertyList::write(archive), &error), commandDictionary());
    EXPECT_FALSE(error);
}

TEST(KeyedArchive, NullRootIsNoObjectWithoutError) {
    ErrorPtr error;
    // The archive holds nothing but "$null" and the root points to it. A nil result is therefore
    // not proof of failure by itself; callers have to look at the error.
    EXPECT_TRUE(KeyedArchive::decode(archiveOf({}, uid(0)), &error).isNil());
    EXPECT_FALSE(error);
}

TEST(KeyedArchive, DecoderRejectsEverythingOutsideTheSubset) {
    const Value cls = dictionaryClass();
    const Value arrayClass = Value::makeDictionary(
        {{"$classname", "NSArray"}, {"$classes", Value::makeArray({"NSArray", "NSObject"})}});
    // Takes keys and members as references and the index of the class entry. In most cases below
    // the dictionary is object 1, the key "k" is 2 and the class is 3.
    const auto dict = [](Array keys, Array members, uint64_t classIndex) {
        return Value::makeDictionary({{"NS.keys", Value::makeArray(std::move(keys))},
                                      {"NS.objects", Value::makeArray(std::move(members))},
                                      {"$class", uid(classIndex)}});
    };
    // An array nested 17 deep: object i holds object i+1.
    Array deep;
    for (uint64_t i = 1; i <= 17; ++i) {
        deep.push_back(Value::makeDictionary(
            {{"NS.objects", Value::makeArray(i < 17 ? Array{uid(i + 1)} : Array{})}, {"$class", uid(18)}}));
    }
    // The class lands at index 18, after the 17 arrays, which is where their "$class" references
    // point.
    deep.push_back(arrayClass);
    const Data good = *KeyedArchive::encode(commandDictionary());
    Data badMagic = good;
    badMagic[0] = 'x';

    // The cases aim at one fault each. The "one past" cases use an index equal to the number of
    // objects: with "$null" and "x" there are two, so uid(1) is the last valid reference and
    // uid(2) must be refused. In "cycle", object 1 has itself as its value.
    const std::pair<const char*, Data> cases[] = {
        {"bad magic", badMagic},
        {"empty", Data{}},
        {"truncated", Data(good.begin(), good.begin() + long(good.size() / 2))},
        {"not a dictionary", *BinaryPropertyList::write(Value::makeArray({1}))},
        {"other archiver", archiveOf({"x"}, uid(1), "SomethingElse")},
        {"other version", archiveOf({"x"}, uid(1), "NSKeyedArchiver", 99)},
        {"version as text", archiveOf({"x"}, uid(1), "NSKeyedArchiver", "100000")},
        {"root not a UID", archiveOf({"x"}, Value(1))},
        {"root out of range", archiveOf({"x"}, uid(5))},
        {"root one past the last object", archiveOf({"x"}, uid(2))},
        {"member out of range", archiveOf({dict({uid(2)}, {uid(9)}, 3), "k", cls})},
        {"member one past the last object", archiveOf({dict({uid(2)}, {uid(4)}, 3), "k", cls})},
        {"class out of range", archiveOf({dict({}, {}, 7)})},
        {"cycle", archiveOf({dict({uid(2)}, {uid(1)}, 3), "k", cls})},
        {"nested too deep", archiveOf(deep)},
        {"unknown class", archiveOf({dict({}, {}, 2),
                                     Value::makeDictionary({{"$classname", "Evil"},
                                                            {"$classes", Value::makeArray({"Evil"})}})})},
        {"class is a string", archiveOf({dict({}, {}, 2), "NSDictionary"})},
        {"keys and values differ", archiveOf({dict({uid(2)}, {}, 3), "k", cls})},
        {"member is not a UID", archiveOf({dict({uid(2)}, {Value(5)}, 3), "k", cls})},
        {"member is $null", archiveOf({dict({uid(2)}, {uid(0)}, 3), "k", cls})},
        {"extra field", archiveOf({Value::makeDictionary({{"NS.keys", Value::makeArray()},
                                                          {"NS.objects", Value::makeArray()},
                                                          {"$class", uid(2)},
                                                          {"extra", 1}}),
                                   cls})},
        {"date object", archiveOf({Date()})},
        {"UID as a value", archiveOf({uid(1)})},
        {"object 0 is not $null", [] {
             // Built without archiveOf, which would insert "$null". The root refers to index 0, so
             // a decoder that took index 0 for null without looking at the entry would report no
             // error here.
             Data d = *BinaryPropertyList::write(Value::makeDictionary({
                 {"$archiver", "NSKeyedArchiver"},
                 {"$version", 100000},
                 {"$top", Value::makeDictionary({{"root", uid(0)}})},
                 {"$objects", Value::makeArray({"x"})},
             }));
             return d;
         }()},
    };
    for (const auto& [name, data] : cases) {
        ErrorPtr error;
        EXPECT_TRUE(KeyedArchive::decode(data, &error).isNil()) << name;
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->domain(), kFoundationErrorDomain) << name;
        EXPECT_EQ(error->code(), kCoderReadCorruptError) << name;
    }
    // Sixteen levels are fine.
    Array sixteen(deep.begin() + 1, deep.end() - 1);
    // The copy drops the first array and the class, so the former objects 2 to 17 now have indexes
    // 1 to 16 and every reference must go down by one. The old object 2 held uid(3); as object 1
    // it has to hold uid(2). The innermost array is empty, and 0 marks that there is no next one.
    for (auto& object : sixteen) {
        const uint64_t next =
            object["NS.objects"].count() ? object["NS.objects"].at(0).as<PropertyListUID>()->value() - 1 : 0;
        object = Value::makeDictionary(
            {{"NS.objects", Value::makeArray(next ? Array{uid(next)} : Array{})}, {"$class", uid(17)}});
    }
    sixteen.push_back(arrayClass);
    ErrorPtr error;
    EXPECT_TRUE(KeyedArchive::decode(archiveOf(sixteen), &error).isArray());
    EXPECT_FALSE(error) << error->description();
}

TEST(KeyedArchive, DecoderBoundsTheTextBuiltFromSharedStrings) {
    // An array referencing one string `references` times, then another string
    // once; each string is written once, so the archive stays small whatever
    // is built from it.
    const auto sharedText = [](size_t length, size_t references, size_t lastLength) {
        const Value arrayClass = Value::makeDictionary(
            {{"$classname", "NSArray"}, {"$classes", Value::makeArray({"NSArray", "NSObject"})}});
        // The objects are the array at 1, the repeated string at 2, the last string at 3 and the
        // class at 4. The repeated members cost only a reference each in the archive, but each
        // counts in full towards the decoded text.
        Array members(references, uid(2));
        members.push_back(uid(3));
        return archiveOf({Value::makeDictionary(
                              {{"NS.objects", Value::makeArray(std::move(members))}, {"$class", uid(4)}}),
                          std::string(length, 'x'), std::string(lastLength, 'y'), arrayClass});
    };
    const size_t limit = KeyedArchive::kMaximumTextBytes;
    for (const size_t total : {limit - 1, limit, limit + 1}) {
        SCOPED_TRACE(testing::Message() << total << " bytes of text");
        ErrorPtr error;
        // 4095 uses of 4096 bytes make 16773120 bytes, and the last string supplies the rest, so
        // the total meets the limit to the byte. The total must not be below 16773120, or the
        // unsigned subtraction would wrap around.
        const Value decoded = KeyedArchive::decode(sharedText(4096, 4095, total - 4096 * 4095), &error);
        // An accepted array has 4095 + 1 = 4096 members; a refused one decodes to nil, whose count
        // is 0.
        EXPECT_EQ(decoded.count(), total <= limit ? 4096u : 0u);
        EXPECT_EQ(bool(error), total > limit);
    }

    // 60 KB read 10,000 times over: 600 MB built from a 70 KB archive.
    ErrorPtr error;
    EXPECT_TRUE(KeyedArchive::decode(sharedText(60000, 10000, 1), &error).isNil());
    ASSERT_TRUE(error);
    // The message is checked because the error code is the same for other kinds of bad archive and
    // would not show that the text bound was what stopped it.
    EXPECT_NE(error->localizedDescription().find("too much text"), std::string::npos);
}

TEST(KeyedArchive, EveryTruncationAndRandomDamageIsAnErrorNotACrash) {
    const Data good = *KeyedArchive::encode(commandDictionary());
    // The loop ends one byte short of the full archive, so every prefix tried, including the empty
    // one, is incomplete and must give an error.
    for (size_t length = 0; length < good.size(); ++length) {
        ErrorPtr error;
        KeyedArchive::decode(Data(good.begin(), good.begin() + long(length)), &error);
        EXPECT_TRUE(error) << length;
    }
    // The fixed seed gives the same sequence of damage in every run, so a failure can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        Data damaged = good;
        // One to four bytes are overwritten. A new byte may happen to equal the old one, or change
        // only the content of a string, so a damaged archive may still decode.
        const int flips = 1 + int(random() % 4);
        for (int i = 0; i < flips; ++i)
            damaged[random() % damaged.size()] = uint8_t(random());
        ErrorPtr error;
        Value decoded = KeyedArchive::decode(damaged, &error);
        // This fails only when a value comes back together with an error. Nil without an error is
        // allowed, since damage can turn the root into a reference to "$null".
        EXPECT_TRUE(decoded.isNil() == bool(error) || decoded.isNil());
    }
}

TEST(KeyedArchive, EncoderRefusesWhatItCannotWrite) {
    Value cyclic = Value::makeDictionary();
    // The dictionary becomes its own member, so the encoder would never finish if it did not
    // detect cycles.
    cyclic.set("self", cyclic);
    Value deep = Value::makeArray();
    // The loop wraps an array that already counts as one level, so the result is kMaximumDepth + 1
    // levels deep, one too many.
    for (size_t i = 0; i < KeyedArchive::kMaximumDepth; ++i)
        deep = Value::makeArray({deep});
    for (const Value& value :
         {Value(), Value::makeArray({Date()}), Value::makeArray({uid(1)}), cyclic, deep}) {
        ErrorPtr error;
        EXPECT_FALSE(KeyedArchive::encode(value, &error)) << value.description().substr(0, 40);
        EXPECT_TRUE(error);
    }
    // The dictionary keeps itself alive through its own member until that is removed.
    cyclic.remove("self");
}

TEST(KeyedArchive, NestingUpToTheMaximumDepthIsEncodedAndDecodedAndNoDeeper) {
    const size_t limit = KeyedArchive::kMaximumDepth;
    // count includes the innermost empty array: nested(1) is [] and nested(3) is [[[]]].
    const auto nested = [](size_t count) {
        Value value = Value::makeArray();
        for (size_t i = 1; i < count; ++i)
            value = Value::makeArray({value});
        return value;
    };
    // The same nesting assembled by hand, so that the decoder's limit is met by an archive no
    // encoder here would write: object i holds object i + 1, the class comes last.
    const auto assembled = [](size_t count) {
        Array objects;
        // For a count of 2, object 1 holds uid(2), object 2 is empty, and both name the class at
        // index 3.
        for (size_t i = 1; i <= count; ++i) {
            objects.push_back(Value::makeDictionary(
                {{"NS.objects", i < count ? Value::makeArray({uid(i + 1)}) : Value::makeArray()},
                 {"$class", uid(count + 1)}}));
        }
        objects.push_back(Value::makeDictionary(
            {{"$classname", "NSArray"}, {"$classes", Value::makeArray({"NSArray", "NSObject"})}}));
        return archiveOf(std::move(objects));
    };
    for (const size_t count : {limit - 1, limit, limit + 1}) {
        SCOPED_TRACE(testing::Message() << count << " nested arrays");
        const bool fits = count <= limit;
        ErrorPtr error;
        const auto archive = KeyedArchive::encode(nested(count), &error);
        EXPECT_EQ(bool(archive), fits);
        EXPECT_EQ(bool(error), !fits);
        if (archive) {
            EXPECT_EQ(KeyedArchive::decode(*archive), nested(count));
        }
        // For limit + 1 the encoder has already set the error. Left in place, it would let the
        // check after decoding pass even if the decoder reported nothing.
        error.reset();
        // The decoder is held to its own limit here, whatever the encoder did. Past the limit the
        // expected result is a nil Value.
        EXPECT_EQ(KeyedArchive::decode(assembled(count), &error), fits ? nested(count) : Value());
        EXPECT_EQ(bool(error), !fits);
    }
}

TEST(KeyedArchive, DecodesArchivesWrittenByAnIndependentWriter) {
    // Seeds of the fuzz corpus, written with Python's plistlib.
    const char* source = std::getenv("WT_SOURCE_DIR");
    if (!source) source = WT_SOURCE_DIR_FALLBACK;
    const std::string corpus = std::string(source) + "/tests/platform_foundation/fuzz/corpus/fuzz_keyed_archive/";
    ErrorPtr error;
    EXPECT_EQ(KeyedArchive::decode(dataFromString(testsupport::readFileText(corpus + "handshake")), &error),
              Value::makeDictionary({{"commandKey", "CMD_HANDSHAKE"},
                                     {"fromKey", "peer"},
                                     {"payloadKey", Value::makeDictionary({{"channel", 1}})}}));
    EXPECT_FALSE(error);
    EXPECT_EQ(KeyedArchive::decode(dataFromString(testsupport::readFileText(corpus + "array")), &error),
              Value::makeArray({"x", 2.5, true, Value::null()}));
    EXPECT_FALSE(error);
}
