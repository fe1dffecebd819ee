/*
 * Tests archiving of objects that describe themselves through Coding. KeyedEncoder::archive calls
 * an object's encodeWithCoder, and KeyedDecoder::unarchive finds the factory registered under the
 * object's codingClassName and lets it read the same keys back. A class must therefore be
 * registered before its archives are read, which the fixture does for Track. The tests cover round
 * trips, the list of allowed classes, and failures on both sides.
 */
#include "platform/foundation/KeyedCoder.h"
#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/URL.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// A small model: a title, a version, an optional nested model and a list.
class Track : public Object, public Coding {
public:
    std::string title;
    int64_t version = 0;
    // An owning pointer, so a track that leads back to itself is never freed until the link is
    // reset.
    std::shared_ptr<Track> next;
    Value tags;

    // Must be the same text as in registerClass, since this name is what links an archived object
    // to its factory.
    std::string codingClassName() const override { return "test.Track"; }
    // The keys are a contract with the factory in SetUpTestSuite: a key renamed on one side only
    // would be read back as nil.
    void encodeWithCoder(KeyedEncoder& coder) const override {
        coder.encode("title", title);
        coder.encode("version", version);
        coder.encodeConditional("next", next);
        coder.encode("tags", tags);
    }
    // Round trips create new objects, so comparing them needs equality by content. Wrapping next
    // in a Value compares the next track by content too, and copes with a null pointer on either
    // side.
    bool isEqual(const Object& other) const override {
        auto* track = dynamic_cast<const Track*>(&other);
        return track && track->title == title && track->version == version &&
               Value(track->next) == Value(next) && track->tags == tags;
    }
};

struct Unarchivable : Object {};

class KeyedCoderTest : public testing::Test {
protected:
    // Runs once, before the first test of the fixture.
    static void SetUpTestSuite() {
        CodingRegistry::registerClass("test.Track", [](KeyedDecoder& coder) -> ObjectPtr {
            // The version is checked before anything else is read. Returning null refuses the
            // object, and the whole unarchive then fails with an error: version 3 is accepted,
            // version 4 is not.
            if (coder.decode("version", {KeyedDecoder::kNumberClass}).integerValue() > 3)
                return nullptr; // newer
            auto track = std::make_shared<Track>();
            track->title = coder.decode("title").stringOr();
            track->version = coder.decode("version").integerValue();
            track->next = coder.decode("next").as<Track>();
            track->tags = coder.decode("tags");
            return track;
        });
    }
};

std::shared_ptr<Track> makeTrack(const std::string& title, int64_t version = 1) {
    auto track = std::make_shared<Track>();
    track->title = title;
    track->version = version;
    return track;
}

} // namespace

TEST_F(KeyedCoderTest, RoundTripsValuesAndObjects) {
    auto first = makeTrack("first");
    first->next = makeTrack("second");
    // The tags mix a number key, a null, a date, raw bytes and a URL, to cover values inside an
    // object that need more than plain strings and numbers.
    first->tags =
        Value::makeDictionary({{2, Value::makeArray({Value::null(), true, 1.5})},
                               {"when", Date::fromReferenceInterval(0.25)},
                               {"bytes", Data{1, 2}},
                               {"link", std::make_shared<URL>(*URL::parse("https://example.com/a?b#c"))}});
    const Value cases[] = {
        Value(first),
        Value::makeArray({first, first}), // written twice, read back as two equal objects
        Value("plain"),
        Value::null(),
        Value::makeDictionary(),
    };
    for (const auto& value : cases) {
        ErrorPtr error;
        auto data = KeyedEncoder::archive(value, &error);
        ASSERT_TRUE(data) << error->description();
        EXPECT_EQ(KeyedDecoder::unarchive(*data, &error), value);
        EXPECT_FALSE(error);
    }
    auto back = KeyedDecoder::unarchive(*KeyedEncoder::archive(Value(first))).as<Track>();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tags["when"], Value(Date::fromReferenceInterval(0.25)));
    // Looks at the kind directly, so that a true stored as the number 1 would be noticed.
    EXPECT_TRUE(back->tags[2].at(1).isBool());
}

TEST_F(KeyedCoderTest, ContainsValueAndAllowedClasses) {
    auto data = *KeyedEncoder::archive(Value(makeTrack("t")));
    // Naming just the root's class is enough for a Track to come back, although its factory also
    // reads a string and a number.
    EXPECT_TRUE(KeyedDecoder::unarchive(data, {"test.Track"}).as<Track>());
    ErrorPtr error;
    EXPECT_TRUE(KeyedDecoder::unarchive(data, {KeyedDecoder::kStringClass}, &error).isNil());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kCoderReadCorruptError);

    const auto list = *KeyedEncoder::archive(Value::makeArray({"a", 1}));
    // The list applies to the members of an array as well: the 1 is a number, which is not allowed
    // here, so the whole result is nil and not a shortened array.
    EXPECT_TRUE(
        KeyedDecoder::unarchive(list, {KeyedDecoder::kArrayClass, KeyedDecoder::kStringClass}).isNil());
    EXPECT_EQ(KeyedDecoder::unarchive(
                  list, {KeyedDecoder::kArrayClass, KeyedDecoder::kStringClass, KeyedDecoder::kNumberClass}),
              Value::makeArray({"a", 1}));

    // The checks sit inside the factory because that is where a decoder for the object is at hand.
    // A missing key decodes to nil.
    CodingRegistry::registerClass("test.Probe", [](KeyedDecoder& coder) -> ObjectPtr {
        EXPECT_TRUE(coder.containsValue("title"));
        EXPECT_FALSE(coder.containsValue("missing"));
        EXPECT_TRUE(coder.decode("missing").isNil());
        return std::make_shared<Track>();
    });
    // Inherits encodeWithCoder from Track, so "title" is written under the new class name even
    // though it is empty.
    struct Probe : Track {
        std::string codingClassName() const override { return "test.Probe"; }
    };
    EXPECT_TRUE(
        KeyedDecoder::unarchive(*KeyedEncoder::archive(Value(std::make_shared<Probe>()))).as<Track>());
}

TEST_F(KeyedCoderTest, FailuresAreErrors) {
    // Objects that cannot be archived, and cycles.
    ErrorPtr error;
    EXPECT_FALSE(KeyedEncoder::archive(Value::makeArray({std::make_shared<Unarchivable>()}), &error));
    EXPECT_TRUE(error);
    auto loop = makeTrack("loop");
    loop->next = loop;
    error.reset();
    EXPECT_FALSE(KeyedEncoder::archive(Value(loop), &error));
    EXPECT_TRUE(error);
    // Breaks the ownership cycle so that the track can be freed.
    loop->next.reset();
    // Misuse through the encoder itself throws.
    KeyedEncoder encoder;
    // Used directly, the encoder has no error argument to fill in, so the same kind of object that
    // made archive return an error leads to an exception here.
    EXPECT_THROW(encoder.encode("x", std::make_shared<Unarchivable>()), Exception);

    // Archives from elsewhere, unknown classes, refused objects, damage.
    struct Stranger : Track {
        std::string codingClassName() const override { return "test.Unregistered"; }
    };
    // The first two archives are well formed and fail only on reading, one for a class name
    // without a factory and one for version 4. The others are written by hand with a wrong
    // "$format", an unknown or malformed "$" entry, or no property list at all.
    const Data cases[] = {
        *KeyedEncoder::archive(Value(std::make_shared<Stranger>())),
        *KeyedEncoder::archive(Value(makeTrack("from a newer version", 4))),
        *BinaryPropertyList::write(Value::makeDictionary({{"$format", "other"}, {"$root", 1}})),
        *BinaryPropertyList::write(Value::makeDictionary(
            {{"$format", "platform.keyed"}, {"$root", Value::makeDictionary({{"$what", 1}})}})),
        *BinaryPropertyList::write(Value::makeDictionary(
            {{"$format", "platform.keyed"},
             {"$root", Value::makeDictionary({{"$dictionary", Value::makeArray({1})}})}})),
        *BinaryPropertyList::write(Value::makeDictionary(
            {{"$format", "platform.keyed"}, {"$root", Value::makeDictionary({{"$url", "not a url"}})}})),
        dataFromString("garbage"),
        Data{},
    };
    for (const auto& data : cases) {
        // Clears the previous case's error, so each archive has to produce its own.
        error.reset();
        EXPECT_TRUE(KeyedDecoder::unarchive(data, &error).isNil());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kCoderReadCorruptError) << error->localizedDescription();
    }
}
