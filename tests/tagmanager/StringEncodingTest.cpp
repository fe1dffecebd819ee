// The alphabet codecs, the hexadecimal and Base64 facades, property-list
// files and background invocation.

#include "RecordingLogger.h"
#include "TagManager/Util/TAGAsyncUtil.h"
#include "TagManager/Util/TAGBase16.h"
#include "TagManager/Util/TAGBase64Encoder.h"
#include "TagManager/Util/TAGPropertyListUtil.h"
#include "TagManager/Util/TAGStringEncoding.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/runloop/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using platform::Data;
using platform::dataFromString;

// Every vector runs four ways: encode and decode with the codec's padding, then both again with
// padding switched off. Decoding has to accept either form.
TEST(StringEncodingTest, Rfc4648TestVectors) {
    // RFC 4648 section 10, with and without padding.
    struct Case {
        const char* name;
        // The codec is held by value and its padding is switched during the run, which is why the
        // loop below takes the cases by non-const reference.
        TAGStringEncoding codec;
        std::vector<std::string> encodings; // of "", "f", "fo", "foo", "foob", "fooba", "foobar"
    } cases[] = {
        {"base16", TAGStringEncoding::hexStringEncoding(), {"", "66", "666F", "666F6F", "666F6F62", "666F6F6261", "666F6F626172"}},
        {"base32", TAGStringEncoding::rfc4648Base32StringEncoding(),
         {"", "MY======", "MZXQ====", "MZXW6===", "MZXW6YQ=", "MZXW6YTB", "MZXW6YTBOI======"}},
        {"base32hex", TAGStringEncoding::rfc4648Base32HexStringEncoding(),
         {"", "CO======", "CPNG====", "CPNMU===", "CPNMUOG=", "CPNMUOJ1", "CPNMUOJ1E8======"}},
        {"base64", TAGStringEncoding::rfc4648Base64StringEncoding(),
         {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"}},
    };
    const char* inputs[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
    for (auto& c : cases) {
        for (size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(c.codec.encodeString(inputs[i]), c.encodings[i]) << c.name << " " << inputs[i];
            EXPECT_EQ(c.codec.stringByDecoding(c.encodings[i]), inputs[i]) << c.name << " " << inputs[i];
            // Cuts at the first padding character: "Zg==" has it at index 2 and becomes "Zg".
            // Without one, find gives npos and substr keeps the whole text, as with "Zm9v".
            auto unpadded = c.encodings[i].substr(0, c.encodings[i].find('='));
            c.codec.setDoPad(false);
            EXPECT_EQ(c.codec.encodeString(inputs[i]), unpadded) << c.name;
            EXPECT_EQ(c.codec.stringByDecoding(unpadded), inputs[i]) << c.name;
            // Padding goes back on, because the next input starts with the padded form. Base16
            // stays off: a byte is exactly two characters there, so there is never a gap to fill.
            c.codec.setDoPad(c.name != std::string("base16"));
        }
    }
}

TEST(StringEncodingTest, DecodingRejectsMalformedText) {
    auto base64 = TAGStringEncoding::rfc4648Base64StringEncoding();
    EXPECT_EQ(base64.stringByDecoding("YWI="), "ab");
    // Three characters carry 18 bits: "ab" takes 16 of them and the last two are zero, so the text
    // is complete even without its padding.
    EXPECT_EQ(base64.stringByDecoding("YWI"), "ab");
    EXPECT_EQ(base64.stringByDecoding("YW=I"), std::nullopt);  // a value after padding
    // "J" is 001001 where "I" is 001000, so after the 16 bits of "ab" the two left over are 01. An
    // encoder would never produce that, and it is refused.
    EXPECT_EQ(base64.stringByDecoding("YWJ"), std::nullopt);   // leftover bits not zero
    EXPECT_EQ(base64.stringByDecoding("YW*"), std::nullopt);   // outside the alphabet
    EXPECT_EQ(base64.stringByDecoding("Y\xC3\xA9"), std::nullopt); // not ASCII
    EXPECT_EQ(base64.stringByDecoding("YWI==="), "ab");       // any number of padding characters
}

TEST(StringEncodingTest, SynonymsAndIgnoredCharacters) {
    // The encoder writes upper-case digits, but lower-case ones are read as the same values.
    EXPECT_EQ(TAGStringEncoding::hexStringEncoding().decode("0aff"), (Data{0x0A, 0xFF}));
    auto crockford = TAGStringEncoding::crockfordBase32StringEncoding();
    EXPECT_EQ(crockford.decode("Oo"), crockford.decode("00"));
    EXPECT_EQ(crockford.decode("IiLl"), crockford.decode("1111"));
    EXPECT_EQ(crockford.decode("U"), std::nullopt);

    auto hex = TAGStringEncoding::hexStringEncoding();
    // Ignored characters may stand anywhere, even between the two digits of one byte: "0A-F F" is
    // read as "0AFF".
    hex.ignoreCharacters(" -");
    EXPECT_EQ(hex.decode("0A-F F"), (Data{0x0A, 0xFF}));
    try {
        // "A" is already a digit of this alphabet, and a character cannot both have a value and be
        // skipped, so the call throws.
        hex.ignoreCharacters("A");
        FAIL() << "marking a character of the alphabet must be refused";
    } catch (const platform::Exception& exception) {
        EXPECT_EQ(exception.reason(), "Character already mapped");
    }
}

// An alphabet needs a power of two of distinct ASCII characters, and at least two. "abc" has
// three, "aa" repeats one, and "a" alone would carry no bits. The last text is four bytes long, a
// fitting count, but two of them are not ASCII.
TEST(StringEncodingTest, AlphabetsThatCannotMakeACodec) {
    EXPECT_FALSE(TAGStringEncoding::stringEncodingWithString("abc"));
    EXPECT_FALSE(TAGStringEncoding::stringEncodingWithString("aa"));
    EXPECT_FALSE(TAGStringEncoding::stringEncodingWithString("a"));
    // The literal is split because a hexadecimal escape takes every hex digit that follows;
    // joined, "a" and "b" would become part of the escape.
    EXPECT_FALSE(TAGStringEncoding::stringEncodingWithString("\xC3\xA9" "ab"));
    // One character per bit, highest bit first: 0xA5 is 1010 0101.
    EXPECT_EQ(TAGStringEncoding::binaryStringEncoding().encode(Data{0xA5}), "10100101");
    EXPECT_EQ(TAGStringEncoding::binaryStringEncoding().description(), "<Base2 StringEncoder: 01>");
}

TEST(StringEncodingTest, Base64Facade) {
    EXPECT_EQ(TAGBase64Encoder::encode(dataFromString("abc"), false), "YWJj");
    EXPECT_EQ(TAGBase64Encoder::encode(dataFromString("ab"), false), "YWI=");
    // The flag set to true leaves the padding out when encoding. For decoding, the next two lines
    // show that it does not make padding required or forbidden: padded text is read with true and
    // unpadded text with false.
    EXPECT_EQ(TAGBase64Encoder::encode(dataFromString("ab"), true), "YWI");
    EXPECT_EQ(TAGBase64Encoder::decode("YWI=", true), dataFromString("ab"));
    EXPECT_EQ(TAGBase64Encoder::decode("YWI", false), dataFromString("ab"));
    // 0xFB 0xFF splits into the six-bit values 62, 63 and 60. The first two are where the
    // alphabets differ, "-_" in the web-safe one and "+/" in the plain one, so these bytes show
    // which alphabet was used.
    EXPECT_EQ(TAGBase64Encoder::encodeWebSafe(Data{0xFB, 0xFF}, false), "-_8=");
    EXPECT_EQ(TAGBase64Encoder::encode(Data{0xFB, 0xFF}, false), "+/8=");
    EXPECT_EQ(TAGBase64Encoder::decodeWebSafe("-_8", true), (Data{0xFB, 0xFF}));
}

// Where the codec answers nullopt for text it cannot read, this facade throws with a reason. Empty
// text is no error and gives empty data.
TEST(StringEncodingTest, Base16Facade) {
    EXPECT_EQ(TAGBase16::encode(Data{0x0A, 0xFF}), "0AFF");
    EXPECT_EQ(TAGBase16::decode("0aff"), (Data{0x0A, 0xFF}));
    EXPECT_EQ(TAGBase16::decode(""), Data{});
    // The length is judged first for "ABC", which has only legal digits but an odd count. The last
    // text is one accented letter in two bytes, so its length is even and it fails for its
    // characters instead.
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"ABC", "Purported base16 string has odd number of characters"},
        {"0G", "Purported base16 string has illegal char"},
        {"\xC3\xA9", "Purported base16 string has illegal char"},
    };
    for (const auto& c : cases) {
        try {
            TAGBase16::decode(c.text);
            ADD_FAILURE() << c.text;
        } catch (const platform::Exception& exception) {
            EXPECT_EQ(exception.name(), "IllegalArgumentException");
            EXPECT_EQ(exception.reason(), c.reason);
        }
    }
}

TEST(PropertyListUtilTest, ReadWriteAndRemove) {
    LogRecording log;
    // A file left by an earlier run would spoil the check for a missing one, so it is removed
    // first; the result does not matter here.
    TAGPropertyListUtil::removePropertyList("plist-test");
    EXPECT_TRUE(TAGPropertyListUtil::readPropertyList("plist-test").isNil());
    EXPECT_TRUE(log->contains("debug: No plist file: " + TAGPropertyListUtil::plistFilePath("plist-test") + " found."));

    auto plist = platform::Value::makeDictionary({{platform::Value("a"), platform::Value("1")}});
    ASSERT_TRUE(TAGPropertyListUtil::writePropertyList("plist-test", plist));
    auto read = TAGPropertyListUtil::readPropertyList("plist-test");
    EXPECT_EQ(read, plist);
    read.set(platform::Value("b"), platform::Value(2)); // the answer is the caller's to change
    // Reading again gives the stored list without "b", so the change above touched only the
    // caller's copy and not the file or anything kept for later reads.
    EXPECT_EQ(TAGPropertyListUtil::readPropertyList("plist-test"), plist);

    ASSERT_TRUE(platform::FileManager::writeAtomically(TAGPropertyListUtil::plistFilePath("plist-bad"),
                                                        dataFromString("not a property list")));
    // A file that exists but does not parse reads as nil, the same answer as for a missing file.
    EXPECT_TRUE(TAGPropertyListUtil::readPropertyList("plist-bad").isNil());

    EXPECT_TRUE(TAGPropertyListUtil::removePropertyList("plist-test"));
    // The second removal finds nothing to delete and says so with false.
    EXPECT_FALSE(TAGPropertyListUtil::removePropertyList("plist-test"));
}

TEST(PropertyListUtilTest, AsynchronousWriteStoresTheListAsItWasWhenCalled) {
    TAGPropertyListUtil::removePropertyList("plist-async");
    auto plist = platform::Value::makeDictionary({{platform::Value("k"), platform::Value("v")}});
    TAGPropertyListUtil::writePropertyListAsync("plist-async", plist);
    // Changed after the call but possibly before the write has happened. The file must still hold
    // only "k", so the list has to be captured when the write is requested.
    plist.set(platform::Value("later"), platform::Value("x"));
    // The write runs in the background; reading before it has finished could find no file yet.
    TAGAsyncUtil::waitUntilIdle();
    EXPECT_EQ(TAGPropertyListUtil::readPropertyList("plist-async"),
              platform::Value::makeDictionary({{platform::Value("k"), platform::Value("v")}}));
}

TEST(AsyncUtilTest, ResultArrivesOnTheMainQueueAndExceptionsAreLogged) {
    LogRecording log;
    std::atomic<bool> delivered = false;
    bool onMain = false;
    int result = 0;
    TAGAsyncUtil::invokeAsync<int>([] { return 7; }, [&](int value) {
        result = value;
        onMain = platform::RunLoop::current() == platform::RunLoop::main();
        delivered = true;
    });
    EXPECT_FALSE(delivered); // never on the calling thread, even from the main thread
    // The result waits in the main queue until the main run loop turns, so the test has to run the
    // loop itself; blocking this thread would keep the callback from ever being called.
    EXPECT_TRUE(platform::RunLoop::main()->runUntil([&] { return delivered.load(); }, 10));
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(onMain);

    std::atomic<bool> ran = false;
    bool resultCalled = false;
    TAGAsyncUtil::invokeAsync<int>(
        [&]() -> int {
            ran = true;
            // Work that ends in an exception has no result to pass on, so the second callback must
            // stay silent and the exception must end up in the log.
            platform::Exception::raise("Boom", "broken");
        },
        [&](int) { resultCalled = true; });
    // Once the work has ended, anything it handed the main queue comes before a marker posted now.
    TAGAsyncUtil::waitUntilIdle();
    std::atomic<bool> marker = false;
    platform::DispatchQueue::main()->async([&] { marker = true; });
    EXPECT_TRUE(platform::RunLoop::main()->runUntil([&] { return marker.load(); }, 10));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(resultCalled);
    // The recording began at the top of the test and is compared as a whole, so the first,
    // successful call must have logged nothing and the failed one exactly this line.
    EXPECT_EQ(log->lines(), (std::vector<std::string>{"error: Caught exception: Boom: broken"}));
}

} // namespace
