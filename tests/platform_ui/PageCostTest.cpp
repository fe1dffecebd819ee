// What a page will cost to lay out, counted from its text as the HTML engine
// builds it: every white-space character, ideograph and character reference
// a part of its own, scripts and style sheets included, generated text
// counted for every element it may be put before and after.

#include "platform/ui/detail/PageCost.h"

#include <gtest/gtest.h>

#include <climits>

using platform::ui::detail::PageCost;
using platform::ui::detail::pageCost;

namespace {

PageCost costOf(const std::string& html) { return pageCost(html, {SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX}); }

TEST(PageCostTest, CountsWhatTheEngineMakes) {
    const struct {
        std::string html;
        size_t parts, elements, longestWord, styleRules;
    } cases[] = {
        {"a b", 3, 0, 1, 0},
        {"a  \n b", 6, 0, 1, 0},                            // each white-space character an element
        {"\xe4\xb8\x80\xe4\xba\x8c\xe4\xb8\x89", 3, 0, 0, 0}, // three ideographs, a part each
        {"caf\xc3\xa9", 1, 0, 5, 0},                         // other letters make words
        {"&amp;&amp;", 2, 0, 10, 0},                         // a reference may stand for a space or an ideograph
        {"<p>ab</p><!-- x y --><br>", 4, 3, 2, 0},          // comments are elements; end tags are not
        {"<p>a <b>b</b></p>", 5, 2, 1, 0},
        {"a < b", 5, 0, 1, 0},                               // a '<' that opens no tag is text
        {"<script>a b</script>", 4, 1, 1, 0},                // scripts are split too before they are joined
        {"<p>" + std::string(10, 'w') + " " + std::string(12, 'w'), 4, 1, 12, 0},
        // Selectors: each of a list, inside @media too; none in comments, strings or declarations.
        {"<style>a,b>c{x:y}@media screen{d,e{z:w}}/*f,g{}*/</style>", 4, 1, 25, 4},
        {"<style>p{font-family:\"A, B\",C}</style>", 4, 1, 17, 1},
        {"<STYLE>a{}</STYLE><style>b{}</style>", 4, 2, 3, 2},
        // Text put before and after every element: its own words and attributes copied in.
        {"<style>p::before { content: \"x y\" }</style><p></p><p></p>", 3 + 11 + 3 * 2 * 3, 3, 9, 1},
        {"<style>p::after{content:attr(title)}</style><p title=\"a b c\"></p>", 2 + 1 + 2 * 2 * 5, 2, 29, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        const PageCost cost = costOf(c.html);
        EXPECT_EQ(cost.parts, c.parts);
        EXPECT_EQ(cost.elements, c.elements);
        EXPECT_EQ(cost.longestWord, c.longestWord);
        EXPECT_EQ(cost.styleRules, c.styleRules);
        EXPECT_EQ(cost.styleMatches, c.styleRules * c.elements);
    }
}

TEST(PageCostTest, StopsCountingOncePastALimit) {
    const std::string page(1 << 20, 'x');
    const PageCost cost = pageCost("<p>" + page + "</p>" + std::string(1000, ' '), {256, 100, 100, 10, 10, 100});
    EXPECT_GT(cost.longestWord, 10u);
    EXPECT_FALSE(cost.within({256, 100, 100, 10, 10, 100}));
    EXPECT_LT(cost.parts, 1000u) << "the spaces after the word were not counted";
}

} // namespace
