// Text laid out in its language: Japanese lines break between phrases, never
// inside one that fits on a line (a word cut in two is hard to read for a
// child). Read from the layout's lines, not from pixels.

#include "platform/ui/Font.h"
#include "platform/ui/Label.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::ui;

namespace {

class ScopedTextLanguage {
public:
    explicit ScopedTextLanguage(std::string language) : old_(textLanguage()) {
        setTextLanguage(std::move(language));
    }
    ~ScopedTextLanguage() { setTextLanguage(old_); }

private:
    std::string old_;
};

using Lines = std::vector<std::string>;

const std::string kNoInternet = "ネットがなく送れません";
const std::string kFirst = "ネットがなく";
const std::string kSecond = "送れません";
const Font kBannerFont = Font::boldSystem(14);

double oneLineWidth(const std::string& text) {
    return measureText(text, kBannerFont, 0, 1, LineBreakMode::Clip).width;
}

TEST(TextLanguage, JapaneseLinesBreakBetweenPhrasesThatFit) {
    const double whole = oneLineWidth(kNoInternet);
    const double first = oneLineWidth(kFirst);
    const double nineCharacters = oneLineWidth("ネットがなく送れま");
    ASSERT_GT(first, oneLineWidth(kSecond)) << "the first phrase is the longer";
    const struct {
        const char* language;
        double width;
        LineBreakMode mode;
        Lines lines;
    } cases[] = {
        // In Japanese: between the phrases, while each fits on a line.
        {"ja-JP", whole + 1, LineBreakMode::WordWrap, {kNoInternet}},
        {"ja-JP", whole, LineBreakMode::WordWrap, {kNoInternet}},
        {"ja-JP", whole - 1, LineBreakMode::WordWrap, {kFirst, kSecond}},
        {"ja-JP", nineCharacters, LineBreakMode::WordWrap, {kFirst, kSecond}},
        {"ja-JP", nineCharacters, LineBreakMode::TruncateTail, {kFirst, kSecond}},
        {"ja-JP", first + 1, LineBreakMode::WordWrap, {kFirst, kSecond}},
        {"ja-JP", first, LineBreakMode::WordWrap, {kFirst, kSecond}},
        // A phrase wider than the line breaks where it must instead of running out of it.
        {"ja-JP", first - 1, LineBreakMode::WordWrap, {"ネットがな", "く", kSecond}},
        // Asked to wrap at any character, it does.
        {"ja-JP", nineCharacters, LineBreakMode::CharacterWrap, {"ネットがなく送れま", "せん"}},
        // Without the language (or in another) the general rules break between any two kana.
        {"", nineCharacters, LineBreakMode::WordWrap, {"ネットがなく送れま", "せん"}},
        {"de-DE", nineCharacters, LineBreakMode::WordWrap, {"ネットがなく送れま", "せん"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " width " + std::to_string(c.width));
        const ScopedTextLanguage language(c.language);
        EXPECT_EQ(textLines(kNoInternet, kBannerFont, c.width, 2, c.mode), c.lines);
    }
}

TEST(TextLanguage, ALabelSizesItsJapaneseTextByPhrase) {
    // The banner's label: two lines, as narrow as nine characters.
    const ScopedTextLanguage language("ja-JP");
    const double nineCharacters = oneLineWidth("ネットがなく送れま");
    const Size size = measureText(kNoInternet, kBannerFont, nineCharacters, 2);
    EXPECT_DOUBLE_EQ(size.width, oneLineWidth(kFirst)) << "the longer phrase is the widest line";
    EXPECT_DOUBLE_EQ(size.height, 2 * measureText(kFirst, kBannerFont, 0).height);
}

} // namespace

// The rating question as the alert lays it out, in its font and at its
// width and narrower or wider: whichever lines it takes, none splits a word
// ("気に入って", "協力"), a prefix from its noun ("ご協力") or a verb from
// its continuation ("評価していただけ").
TEST(TextLanguage, TheRatingQuestionBreaksOnlyBetweenItsPhrases) {
    const ScopedTextLanguage language("ja-JP");
    const std::string question = "Walkie-Talkieを気に入っていただけたら、少しだけ時間をとって評価していただけませんか？"
                                 "1分もかかりません。ご協力ありがとうございます！";
    const std::string wholes[] = {"Walkie-Talkie", "気に入って", "ご協力", "評価していただけ", "ありがとうございます"};
    const Font messageFont = Font::system(13);
    const double alertMessage = 270 - 32; // the alert's width less its margins
    for (const double width : {alertMessage - 60, alertMessage - 20, alertMessage, alertMessage + 40}) {
        SCOPED_TRACE(width);
        const Lines lines = textLines(question, messageFont, width);
        ASSERT_GE(lines.size(), 2u);
        std::string joined;
        for (const auto& line : lines) joined += line;
        EXPECT_EQ(joined, question);
        size_t at = 0;
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            at += lines[i].size();
            for (const auto& whole : wholes) {
                const size_t start = question.find(whole);
                EXPECT_FALSE(at > start && at < start + whole.size())
                    << "\"" << whole << "\" split after \"" << lines[i] << "\"";
            }
        }
    }
}
