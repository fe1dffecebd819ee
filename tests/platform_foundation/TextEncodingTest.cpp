#include "platform/foundation/TextEncoding.h"
#include "platform/foundation/MimeTypes.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UnicodeText.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(TextEncoding, ConvertsNamedCharacterSets) {
    EXPECT_EQ(TextEncoding::decode(Data{'c', 'a', 'f', 0xE9}, "ISO-8859-1"), "caf\xC3\xA9");
    EXPECT_EQ(TextEncoding::decode(Data{'c', 'a', 'f', 0xE9}, "iso-8859-1"), "caf\xC3\xA9");
    EXPECT_EQ(TextEncoding::decode(Data{0x80}, "windows-1252"), "\xE2\x82\xAC");
    EXPECT_EQ(TextEncoding::decode(Data{'a', 0, 0x3D, 0xD8, 0x00, 0xDE}, "UTF-16LE"), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(TextEncoding::encode("caf\xC3\xA9", "ISO-8859-1"), (Data{'c', 'a', 'f', 0xE9}));
    EXPECT_EQ(TextEncoding::encode("\xE6\x97\xA5", "Shift_JIS"), (Data{0x93, 0xFA}));
    // Nothing is guessed or substituted.
    EXPECT_FALSE(TextEncoding::encode("\xE6\x97\xA5", "ISO-8859-1"));
    EXPECT_FALSE(TextEncoding::encode("\xE2\x82\xAC", "US-ASCII"));
    EXPECT_FALSE(TextEncoding::decode(Data{0xC3}, "UTF-8"));
    EXPECT_FALSE(TextEncoding::decode(Data{'a'}, "no-such-charset"));
    EXPECT_TRUE(TextEncoding::isKnown("utf-8"));
    EXPECT_FALSE(TextEncoding::isKnown(""));
}

TEST(TextEncoding, LongTextsDecodePieceByPieceWithoutSplittingCharacters) {
    // Far longer than one piece of the conversion: characters that straddle
    // piece boundaries (two-byte Latin-1 results, surrogate pairs, two-byte
    // Shift_JIS) come out whole, and UTF-8 comes back byte for byte.
    struct Case {
        const char* charset;
        Data unit;
        std::string expected;
    };
    const Case cases[] = {
        {"ISO-8859-1", {'a', 0xE9, 'b'}, "a\xC3\xA9" "b"},
        {"UTF-16LE", {0x3D, 0xD8, 0x00, 0xDE, 'x', 0}, "\xF0\x9F\x98\x80x"},
        {"Shift_JIS", {0x93, 0xFA, 'z'}, "\xE6\x97\xA5z"},
        {"UTF-8", {0xE2, 0x82, 0xAC, 'u'}, "\xE2\x82\xACu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        Data bytes;
        std::string expected;
        for (int i = 0; i < 20'000; ++i) {
            bytes.insert(bytes.end(), c.unit.begin(), c.unit.end());
            expected += c.expected;
        }
        EXPECT_EQ(TextEncoding::decode(bytes, c.charset), expected);
        bytes.push_back(0xFF); // not a character in any of them at the end
        if (std::string(c.charset) != "ISO-8859-1") {
            EXPECT_FALSE(TextEncoding::decode(bytes, c.charset));
        }
    }
}

TEST(TextEncoding, TransliteratesToAscii) {
    EXPECT_EQ(TextEncoding::transliterate("Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xE2\x98\x83/1.0",
                                          "Any-Latin; Latin-ASCII; [:^ASCII:] Remove"),
              "Cafe ri ben /1.0");
    EXPECT_FALSE(TextEncoding::transliterate("x", "No-Such-Transform"));
}

TEST(MimeTypes, KnownExtensionsOnly) {
    EXPECT_EQ(mimeTypeForExtension("wav"), "audio/wav");
    EXPECT_EQ(mimeTypeForExtension("PNG"), "image/png");
    EXPECT_EQ(mimeTypeForExtension("json"), "application/json");
    EXPECT_FALSE(mimeTypeForExtension("unknown"));
    EXPECT_FALSE(mimeTypeForExtension(""));
}

TEST(ProcessInfo, DescribesTheProcess) {
    EXPECT_EQ(ProcessInfo::processName(), "test_platform_foundation");
    EXPECT_GT(ProcessInfo::processIdentifier(), 0);
    EXPECT_NE(ProcessInfo::globallyUniqueString(), ProcessInfo::globallyUniqueString());
    EXPECT_FALSE(ProcessInfo::operatingSystemVersion().empty());
    EXPECT_FALSE(ProcessInfo::machineModel().empty());
}

TEST(UnicodeText, ComposedCharacterSequencesAndTrimming) {
    // e + combining acute, x, a flag (two regional indicators, four units), a thumbs-up.
    const std::u16string text = u"e\u0301x\U0001F1EB\U0001F1F7\U0001F44D";
    EXPECT_EQ(platform::composedCharacterSequenceStarts(text), (std::vector<size_t>{0, 2, 3, 7}));
    EXPECT_TRUE(platform::composedCharacterSequenceStarts(u"").empty());

    EXPECT_EQ(platform::trimmingWhitespaceAndNewlines(" \t\n name \r\n"), "name");
    EXPECT_EQ(platform::trimmingWhitespaceAndNewlines("\xC2\xA0 wide\xE2\x80\xA8\xC2\x85"), "wide");
    EXPECT_EQ(platform::trimmingWhitespaceAndNewlines(" \xFF "), "\xFF") << "stops at bytes that are not UTF-8";
    EXPECT_EQ(platform::trimmingWhitespaceAndNewlines(" \n "), "");
}

TEST(UnicodeText, JapaneseLinesKeepTheirPhrasesWhole) {
    using platform::TextPhrase;
    // Each phrase as the text it covers, for a readable comparison.
    const auto phraseTexts = [](const std::string& text, const char* language) {
        std::vector<std::string> parts;
        for (const TextPhrase& phrase : platform::linePhrases(text, language))
            parts.push_back(text.substr(phrase.begin, phrase.end - phrase.begin));
        return parts;
    };
    const struct {
        const char* text;
        const char* language;
        std::vector<std::string> phrases;
    } cases[] = {
        {"ネットがなく送れません", "ja", {"ネットがなく", "送れません"}},
        {"ネットがなく送れません", "ja-JP", {"ネットがなく", "送れません"}},
        {"ネットがなく送れません", "ja_JP", {"ネットがなく", "送れません"}},
        {"音量が小さすぎます", "ja", {"音量が", "小さすぎます"}},
        {"Wi-Fiがありません", "ja", {"Wi-Fiが", "ありません"}},
        // The rating question: no break inside a word, a prefix kept with its
        // noun, a continuation with its verb.
        {"Walkie-Talkieを気に入っていただけたら、少しだけ時間をとって評価していただけませんか？",
         "ja",
         {"Walkie-Talkieを", "気に入っていただけたら、", "少しだけ", "時間をとって", "評価していただけませんか？"}},
        {"トランシーバーを気に入っていただけたら", "ja", {"トランシーバーを", "気に入っていただけたら"}},
        {"1分もかかりません。ご協力ありがとうございます！", "ja",
         {"1分も", "かかりません。", "ご協力", "ありがとうございます！"}},
        {"時間がかかりすぎました", "ja", {"時間が", "かかりすぎました"}},
        {"", "ja", {}},
        // Languages whose lines break by their general rules have no phrases here.
        {"ネットがなく送れません", "zh-CN", {}},
        {"ネットがなく送れません", "de-DE", {}},
        {"ネットがなく送れません", "", {}},
        {"jam session", "jam", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.text);
        EXPECT_EQ(phraseTexts(c.text, c.language), c.phrases);
    }
    EXPECT_TRUE(platform::linePhrases("ネット\xFF送れません", "ja").empty()) << "no UTF-8: no phrases";
    // Offsets are bytes of the UTF-8 text.
    EXPECT_EQ(platform::linePhrases("ネットがなく送れません", "ja"),
              (std::vector<TextPhrase>{{0, 18}, {18, 33}}));
}
