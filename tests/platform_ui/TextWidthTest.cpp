// Words are measured once per font and remembered: what a page lays out
// must be as wide as if every word were measured afresh, whichever font,
// and whatever words came before it.

#include "platform/ui/detail/HtmlDocument.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using platform::ui::detail::HtmlDocument;

namespace {

// The width of each link of `html` laid out on a wide view, by its address.
std::map<std::string, double> linkWidths(const std::string& html) {
    HtmlDocument document(html, "http://127.0.0.1/", nullptr);
    document.layOut({4000, 480});
    std::map<std::string, double> widths;
    for (const auto& link : document.linkAreas(100)) widths[link.href] += link.area.width();
    return widths;
}

std::string link(const std::string& href, const std::string& word) {
    return "<a href=\"" + href + "\">" + word + "</a>";
}

TEST(TextWidthTest, OneWordInEachFontIsMeasuredInThatFont) {
    const std::string word = "Walkietalkie";
    auto widths = linkWidths("<p>" + link("regular", word) + "</p><p style=\"font-size: 32px\">" + link("large", word) +
                             "</p><p><b>" + link("bold", word) + "</b></p><p>" + link("again", word) + "</p>");
    ASSERT_EQ(widths.size(), 4u);
    EXPECT_GT(widths["large"], 1.5 * widths["regular"]);
    EXPECT_GT(widths["bold"], widths["regular"]);
    EXPECT_EQ(widths["again"], widths["regular"]);
}

// Words up to a length are remembered, longer ones measured each time: two
// words alike but for their last letter are each as wide as their own
// letters, just under, at and just over that length.
TEST(TextWidthTest, WordsAlikeButForTheirEndAreEachMeasured) {
    for (const size_t length : {47u, 48u, 49u}) {
        SCOPED_TRACE(length);
        const std::string stem(length - 1, 'a');
        auto widths = linkWidths("<p>" + link("narrow", stem + "i") + "</p><p>" + link("wide", stem + "W") +
                                 "</p><p>" + link("narrow-again", stem + "i") + "</p>");
        ASSERT_EQ(widths.size(), 3u);
        EXPECT_GT(widths["wide"], widths["narrow"] + 5);
        EXPECT_EQ(widths["narrow-again"], widths["narrow"]);
    }
}

// Past the number of words remembered, words are still measured: the last
// of many distinct words, and one remembered before them, are as wide as
// they are in a page of their own.
TEST(TextWidthTest, WordsPastTheRememberedOnesAreStillMeasured) {
    for (const size_t distinct : {8191u, 8192u, 8193u}) {
        SCOPED_TRACE(distinct);
        std::string page = "<p>" + link("first", "Wfirst") + " ";
        for (size_t i = 0; i < distinct; ++i) page += "w" + std::to_string(i) + " ";
        page += link("last", "Wlast" + std::to_string(distinct)) + " " + link("first-again", "Wfirst") + "</p>";
        auto widths = linkWidths(page);
        auto alone = linkWidths("<p>" + link("last", "Wlast" + std::to_string(distinct)) + "</p>");
        EXPECT_EQ(widths["last"], alone["last"]);
        EXPECT_EQ(widths["first-again"], widths["first"]);
    }
}

} // namespace
