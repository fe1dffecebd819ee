// "_enc", "_hsh", "_jn", "_r" and "_reg".

#include "RecordingLogger.h"
#include "TagManager/Runtime/TAGEncode.h"
#include "TagManager/Runtime/TAGHashMacro.h"
#include "TagManager/Runtime/TAGJoinerMacro.h"
#include "TagManager/Runtime/TAGRandom.h"
#include "TagManager/Runtime/TAGRegexGroup.h"
#include "ValueBuilders.h"
#include "platform/foundation/Exception.h"

#include <gtest/gtest.h>

namespace {

// The answer's text, or "<default>" for the shared default value.
std::string answer(const TAGFunctionCallImplementation& macro, const TAGParameters& parameters) {
    // Reduces an answer to one string the tables can compare. The shared default is asked about
    // first, because it converts to text too and would otherwise look like a real answer; a value
    // without any text form gets a marker of its own.
    auto value = macro.evaluate(parameters);
    if (TAGTypes::isDefaultValue(value)) return "<default>";
    return TAGTypes::valueToString(value).value_or("<no text>");
}

struct Case {
    const char* name;
    TAGParameters parameters;
    std::string expected;
    std::string logged = ""; // a line that must have been logged
};

// Evaluates the macro once for each row and checks both the answer and the log. A row that names
// no log line demands silence, which separates the quiet failures from those that must be
// reported.
void runTable(const TAGFunctionCallImplementation& macro, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // Made anew for every row, so a line logged by an earlier row can neither satisfy nor
        // spoil this one.
        LogRecording log;
        EXPECT_EQ(answer(macro, c.parameters), c.expected) << c.name;
        // In the silent case the message reads the first logged line. That is evaluated only when
        // the check has failed, and then there is at least one line to read.
        if (!c.logged.empty())
            EXPECT_TRUE(log->contains(c.logged)) << c.name;
        else
            EXPECT_TRUE(log->lines().empty()) << c.name << ": " << log->lines().front();
    }
}

// Without formats the input is taken as text and the output is base16, so "abc" gives 616263. The
// "base64url" row decodes "+/8=" to 0xFB 0xFF and writes the same bytes as "-_8=". "+/" fails as
// base64url input because neither character is in that alphabet. "text" is a format for input
// only, and "hex" is not a name for base16. Each failure gives the default and logs the input or
// format at fault, except for empty input, which gives the default silently.
TEST(TransformingMacrosTest, Encode) {
    runTable(TAGEncode(),
             {
                 {"defaults", {{"arg0", stringValue("abc")}}, "616263"},
                 {"base64", {{"arg0", stringValue("abc")}, {"output_format", stringValue("base64")}}, "YWJj"},
                 {"base64 unpadded",
                  {{"arg0", stringValue("ab")}, {"output_format", stringValue("base64")}, {"no_padding", booleanValue(true)}},
                  "YWI"},
                 {"base64url",
                  {{"arg0", stringValue("+/8=")}, {"input_format", stringValue("base64")},
                   {"output_format", stringValue("base64url")}},
                  "-_8="},
                 {"base16 in", {{"arg0", stringValue("6162")}, {"input_format", stringValue("base16")}, {"output_format", stringValue("base64")}},
                  "YWI="},
                 {"empty input is silent", {{"arg0", stringValue("")}}, "<default>"},
                 {"odd base16",
                  {{"arg0", stringValue("616")}, {"input_format", stringValue("base16")}},
                  "<default>",
                  "error: Encode: invalid input: 616"},
                 // Undecodable Base64 is a failure, not an empty success.
                 {"bad base64",
                  {{"arg0", stringValue("YW=I")}, {"input_format", stringValue("base64")}},
                  "<default>",
                  "error: Encode: invalid input: YW=I"},
                 {"bad base64url",
                  {{"arg0", stringValue("+/")}, {"input_format", stringValue("base64url")}},
                  "<default>",
                  "error: Encode: invalid input: +/"},
                 {"text is no output", {{"arg0", stringValue("a")}, {"output_format", stringValue("text")}}, "<default>",
                  "error: Encode: unknown output format: text"},
                 {"unknown input", {{"arg0", stringValue("a")}, {"input_format", stringValue("hex")}}, "<default>",
                  "error: Encode: unknown input format: hex"},
             });
}

// MD5 over the text is what a call without options gets. The row with base16 input spells the
// bytes of "abc" as 616263 and must reach the same digest, which shows that the bytes are hashed
// and not their spelling. Algorithm names are matched with their case, so "sha-256" is unknown. An
// argument that is already the default passes through without a log line, so one failure is not
// reported twice.
TEST(TransformingMacrosTest, Hash) {
    runTable(TAGHashMacro(),
             {
                 {"md5", {{"arg0", stringValue("abc")}}, "900150983CD24FB0D6963F7D28E17F72"},
                 {"sha-1", {{"arg0", stringValue("abc")}, {"algorithm", stringValue("SHA-1")}},
                  "A9993E364706816ABA3E25717850C26C9CD0D89D"},
                 {"sha-256", {{"arg0", stringValue("abc")}, {"algorithm", stringValue("SHA-256")}},
                  "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
                 {"sha-384", {{"arg0", stringValue("abc")}, {"algorithm", stringValue("SHA-384")}},
                  "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA134C825A7"},
                 {"sha-512", {{"arg0", stringValue("abc")}, {"algorithm", stringValue("SHA-512")}},
                  "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F"},
                 {"base16 input", {{"arg0", stringValue("616263")}, {"input_format", stringValue("base16")}},
                  "900150983CD24FB0D6963F7D28E17F72"},
                 {"names are exact", {{"arg0", stringValue("abc")}, {"algorithm", stringValue("sha-256")}}, "<default>",
                  "error: Hash error. Algorithm: sha-256"},
                 {"unknown input format", {{"arg0", stringValue("abc")}, {"input_format", stringValue("base64")}},
                  "<default>", "error: Hash: unknown input format: base64"},
                 // A decode error is caught like every other failure.
                 {"bad base16", {{"arg0", stringValue("6G")}, {"input_format", stringValue("base16")}}, "<default>",
                  "error: Hash: invalid input: 6G"},
                 {"failed upstream", {{"arg0", TAGTypes::defaultValue()}}, "<default>"},
             });
    // Called directly, hash throws for a name it does not know; evaluate turns the same failure
    // into a log line and the default, as the table above expects.
    try {
        TAGHashMacro().hash({}, "CRC");
        FAIL();
    } catch (const platform::Exception& exception) {
        EXPECT_EQ(exception.name(), "NoSuchAlgorithmException");
        // The name follows the text without a space, and the comparison is exact.
        EXPECT_EQ(exception.reason(), "Unknown algorithmCRC");
    }
}

// The table of algorithms is the macro's own: the five digests by name,
// and whatever table it is given instead.
TEST(TransformingMacrosTest, HashAlgorithmsCanBeReplaced) {
    struct Reversing final : TAGHashAlgorithm {
        platform::Data hashData(const platform::Data& data) const override {
            return platform::Data(data.rbegin(), data.rend());
        }
    };
    TAGHashMacro macro;
    std::vector<std::string> names;
    for (const auto& [name, algorithm] : macro.hashAlgorithms()) names.push_back(name);
    // The comparison includes the order, so the table has to be walked in the sorted order of its
    // names.
    EXPECT_EQ(names, (std::vector<std::string>{"MD5", "SHA-1", "SHA-256", "SHA-384", "SHA-512"}));

    // The new table takes the place of the old one and is not merged into it: one entry is left,
    // and "MD5" throws from here on.
    macro.setHashAlgorithms({{"REV", std::make_shared<Reversing>()}});
    EXPECT_EQ(macro.hashAlgorithms().size(), 1u);
    EXPECT_EQ(macro.hash(platform::Data{1, 2, 3}, "REV"), (platform::Data{3, 2, 1}));
    EXPECT_THROW(macro.hash(platform::Data{1}, "MD5"), platform::Exception);
}

// By default nothing stands between items and "=" stands between key and value, hence "a=1b=2".
// Backslash escaping guards the separator and the backslash itself: x,y becomes x\,y and a\b
// becomes a\\b. When the backslash is also the separator it must be doubled only once, so x\y
// becomes x\\y. Url escaping works on keys and values separately and leaves the separators between
// them alone, giving "a%20b=%26". A scalar is written as it is.
TEST(TransformingMacrosTest, Join) {
    auto abc = listValue({stringValue("a"), stringValue("b"), stringValue("c")});
    runTable(TAGJoinerMacro(),
             {
                 {"list", {{"arg0", abc}, {"item_separator", stringValue(",")}}, "a,b,c"},
                 {"map with defaults", {{"arg0", mapValue({{stringValue("a"), integerValue(1)}, {stringValue("b"), integerValue(2)}})}},
                  "a=1b=2"},
                 {"backslash",
                  {{"arg0", listValue({stringValue("x,y"), stringValue("a\\b")})},
                   {"item_separator", stringValue(",")},
                   {"escape", stringValue("backslash")}},
                  "x\\,y,a\\\\b"},
                 {"backslash separator",
                  {{"arg0", listValue({stringValue("x\\y")})}, {"item_separator", stringValue("\\")},
                   {"escape", stringValue("backslash")}},
                  "x\\\\y"},
                 {"url", {{"arg0", mapValue({{stringValue("a b"), stringValue("&")}})}, {"item_separator", stringValue("&")},
                          {"escape", stringValue("url")}},
                  "a%20b=%26"},
                 {"scalar", {{"arg0", integerValue(7)}}, "7"},
                 {"unsupported escape", {{"arg0", abc}, {"escape", stringValue("html")}}, "<default>",
                  "error: Joiner: unsupported escape type"},
             });
}

// Group 1 is the default and group 0 is the whole match; the number may come as text. A group the
// pattern lacks, a negative one, one that took no part, and a pattern that does not match all give
// the default silently. Only a group that is no number and a pattern that does not compile are
// logged. The pattern is searched for anywhere in the text: "(b)" finds the "B" inside "ABC" when
// case is ignored.
TEST(TransformingMacrosTest, RegexGroup) {
    auto text = stringValue("abc123");
    auto pattern = stringValue("([a-z]+)([0-9]+)");
    runTable(TAGRegexGroup(),
             {
                 {"group 1", {{"arg0", text}, {"arg1", pattern}}, "abc"},
                 {"group 2", {{"arg0", text}, {"arg1", pattern}, {"group", integerValue(2)}}, "123"},
                 {"whole match", {{"arg0", text}, {"arg1", pattern}, {"group", stringValue("0")}}, "abc123"},
                 {"no group 3", {{"arg0", text}, {"arg1", pattern}, {"group", integerValue(3)}}, "<default>"},
                 {"negative group", {{"arg0", text}, {"arg1", pattern}, {"group", integerValue(-1)}}, "<default>"},
                 {"bad group", {{"arg0", text}, {"arg1", pattern}, {"group", stringValue("two")}}, "<default>",
                  "error: Invalid group number: two"},
                 {"bad pattern", {{"arg0", text}, {"arg1", stringValue("(")}}, "<default>",
                  "error: Invalid regex pattern: ("},
                 {"no match", {{"arg0", text}, {"arg1", stringValue("z+")}}, "<default>"},
                 {"case folded", {{"arg0", stringValue("ABC")}, {"arg1", stringValue("(b)")}, {"ignore_case", booleanValue(true)}},
                  "B"},
                 // A group that took no part in the match has no text.
                 {"group without part", {{"arg0", stringValue("a")}, {"arg1", stringValue("(a)|(b)")}, {"group", integerValue(2)}},
                  "<default>"},
                 {"failed upstream", {{"arg0", TAGTypes::defaultValue()}, {"arg1", pattern}}, "<default>"},
             });
}

TEST(TransformingMacrosTest, RandomStaysInItsRange) {
    TAGRandom random;
    // A cached answer would repeat the first number drawn, so the macro has to be evaluated each
    // time.
    EXPECT_FALSE(random.isCacheable());
    auto draw = [&](const TAGParameters& parameters) { return random.evaluate(parameters)->integer(); };
    std::set<int64_t> seen;
    // The upper bound is excluded: 1 to 3 yields only 1 and 2. With an even draw, the chance that
    // 300 draws miss one of the two is vanishingly small, so the exact set can be expected.
    for (int i = 0; i < 300; ++i) seen.insert(draw({{"min", integerValue(1)}, {"max", integerValue(3)}}));
    EXPECT_EQ(seen, (std::set<int64_t>{1, 2}));
    // Equal bounds leave an empty half-open range, and the answer is then the bound itself. The
    // maximum is given as text here to show that numeric text is accepted.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(draw({{"min", integerValue(5)}, {"max", stringValue("5")}}), 5);
    for (int i = 0; i < 100; ++i) {
        // A minimum above the maximum does not swap the two: both bounds are dropped, and the draw
        // comes from 0 up to but not including 2147483647. A maximum without a minimum is treated
        // the same way, so 3 is no limit there.
        auto reversed = draw({{"min", integerValue(7)}, {"max", integerValue(3)}});
        EXPECT_TRUE(reversed >= 0 && reversed < 2147483647);
        auto onlyMax = draw({{"max", integerValue(3)}});
        EXPECT_TRUE(onlyMax >= 0 && onlyMax < 2147483647);
        // These bounds do not fit in 32 bits, so the span has to be computed with a wider type;
        // ten thousand million overflows an int.
        auto wide = draw({{"min", integerValue(-5000000000)}, {"max", integerValue(5000000000)}});
        EXPECT_TRUE(wide >= -5000000000 && wide <= 5000000000);
    }
}

} // namespace
