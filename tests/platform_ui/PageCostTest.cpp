// What a page will cost to lay out, counted from its text as the HTML engine
// builds it: every white-space character, ideograph and character reference
// a part of its own, scripts and style sheets included, generated text
// counted for every element it may be put before and after.

#include "HeavyPages.h"

#include "platform/ui/WebView.h"
#include "platform/ui/detail/PageCost.h"

#include <gtest/gtest.h>

#include <climits>

using platform::ui::detail::PageCost;
using platform::ui::detail::pageCost;
using platform::ui::detail::PageLimits;

namespace {

PageCost costOf(const std::string& html) { return pageCost(html, {SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX}); }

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

TEST(PageCostTest, NestingFollowsTheTreeABrowserBuilds) {
    // Rows and cells close the open ones of their own table only, end tags
    // close nothing past a table or a cell: tables in tables nest as deep as
    // they are written, while a long table or list stays shallow.
    const auto times = [](const std::string& piece, size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += piece;
        return text;
    };
    const struct {
        std::string html;
        size_t nesting;
    } cases[] = {
        {times("<table><tr><td>", 100), 300},
        {times("<table><tbody><tr><th>", 100), 400},
        {times("<div><table><tr><td></div>", 100), 400},      // the end tag stops at the cell
        {times("<ul><li><table><tr><td><li>", 100), 600},     // so does an item of a list
        {"<table>" + times("<tr><td><p>a<td><div>b</div><td>c</td></tr>", 500) + "</table>", 4},
        {"<ul>" + times("<li>a<li><p>b", 500) + "</ul>", 3},
        {"<table><tr><td><table><tr><td>x</td></tr></table></td></tr></table><p>y", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html.substr(0, 80));
        EXPECT_EQ(costOf(c.html).nesting, c.nesting);
    }
}

// The cells of the engine's table grids: each table's rows by its widest row
// (a cell spanning n columns is n of it). Where only the page's text cannot
// tell what its styles make of an element, the count is at least the grid.
TEST(PageCostTest, CountsTheCellsOfTableGrids) {
    const struct {
        std::string html;
        size_t cells;
        bool exact; // else at least
    } cases[] = {
        {"<p>a <b>b</b></p>", 0, true},
        {"<table><tr><td></td><td></td><td></td></tr><tr><td></td></tr></table>", 6, true}, // filled out to the widest
        {"<table><tr><td colspan=5></td></tr><tr><td></td></tr></table>", 10, true},
        // A span as the engine reads it: spaces and a sign, then digits, references decoded.
        {"<table><tr><td colspan=' +7'></td></tr></table>", 7, true},
        {"<table><tr><td colspan='&#x37;&#48;'></td></tr></table>", 70, true},
        {"<table><tr><td colspan='&Tab;70'></td></tr></table>", 70, true},
        {"<table><tr><td colspan=-3></td></tr></table>", 1, true},
        {"<table><tr><td colspan=2e9></td></tr></table>", 2, true},
        {"<table><tr><td COLSPAN=9 colspan=4></td></tr></table>", 9, true},
        // Tables in tables: each its own grid, counted together.
        {"<table><tr><td><table><tr><td></td><td></td></tr></table></td><td></td></tr></table>", 4, true},
        // Rows spanning down push the cells below them to the right: 3 rows of 2, at least.
        {"<table><tr><td rowspan=3></td><td></td></tr><tr><td></td></tr><tr><td></td></tr></table>", 6, false},
        // Each table is a grid of its own: a wide one beside a long one costs the two grids.
        {"<table><tr>" + heavy_pages::repeated("<td></td>", 20) + "</tr></table><table>" +
             heavy_pages::repeated("<tr><td></td></tr>", 5000) + "</table>",
         20 + 5000, true},
        // A cell spanning rows pushes the cells of its own grid only, across the table's row groups.
        {"<table><tr><td rowspan=2></td></tr></table><table><tr><td></td><td></td></tr><tr><td></td><td></td></tr>"
         "</table>",
         1 * 2 + 2 * 2, true},
        {"<table><tbody><tr><td rowspan=2></td></tr></tbody><tbody><tr><td></td><td></td></tr></tbody></table>",
         2 * 3, false},
        // Cells spanning rows that sit in no row widen the grid of the rows made
        // around them all the same: the table's own (2 rows of 2, pushed to 3
        // wide), or the table's across its row group (3 rows, 3 wide).
        {"<table><td rowspan=3></td><td></td></table>", 6, true},
        {"<table><tbody><td rowspan=2></td><td></td></tbody></table>", 9, true},
        // Tables made by style sheets and style attributes.
        {"<style>b{display:table-cell} i{display:table-row}</style><div style='display:table'><i><b></b><b></b>"
         "<b></b></i><i><b></b></i><i><b></b></i></div>",
         9, false},
        {"<style>@media screen{.c{display:table-cell}}</style><i style='display : TABLE-ROW !important'>"
         "<b class='x c'></b><b class=c></b></i><i style='display:table-row'><b class=c></b></i>",
         4, false},
        {"<div style='display:table'><i style='display:table-row'><b style='display:table-cell'></b><b></b>"
         "</i><i style='display:table-row'><b></b></i></div>",
         4, false},
        // A rule of a tag's name alone, or a style attribute, replaces what the engine makes of the tag.
        {"<style>ul{display:table} li{display:table-row} a{display:table-cell}</style><ul><li><a></a><a></a></li>"
         "<li><a></a><a></a></li><li><a></a><a></a></li></ul>",
         6, true},
        {"<style>td{display:block}</style><table><tr><td></td><td></td></tr></table>", 1, false},
        {"<table><tr><td style='display:block'></td><td style='display:block'></td></tr></table>", 1, false},
        {"<style>.x td{display:block}</style><table><tr><td></td><td></td></tr><tr><td></td></tr></table>", 4, false},
        // Cells with no row are put in one, a run of them each.
        {"<style>li{display:table-cell}</style><ul><li></li><li></li><li></li></ul>", 3, false},
        {"<style>b{display:table-cell}</style><p><b></b>x<b></b></p>", 2, false},
        // Text styled before and after an element, a brace inside a string of the rule.
        {"<style>p::before{content:\"}\";display:table-cell}</style><p></p>", 1, false},
        // Generated text made a table is a grid of its one cell, a row in a block an anonymous table's.
        {"<style>p::before{content:\"x\";display:table}</style><p></p><p></p>", 2, false},
        {"<style>p::after{content:\"x\";display:table-row}</style><p></p>", 1, false},
        // Names and properties written with escapes or references: taken to match.
        {"<style>.c\\65 ll{display:table-cell}</style><p><b class=cell></b><b class=cell></b></p>", 2, false},
        {"<style>.cell{display:table-cell}</style><p><b class='&#99;ell'></b><b class='&#99;ell'></b></p>", 2, false},
        {"<p><b style='&#100;isplay:table-cell'></b><b style='&#100;isplay:table-cell'></b></p>", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        if (c.exact) EXPECT_EQ(costOf(c.html).tableCells, c.cells);
        else EXPECT_GE(costOf(c.html).tableCells, c.cells);
    }
    // Spans far past any bound are counted without overflowing.
    EXPECT_GT(costOf("<table><tr><td colspan=99999999999999999999999></td></tr>" +
                     std::string("<tr><td rowspan=9999999999999999></td></tr>") + "</table>")
                  .tableCells,
              size_t(1) << 32);
}

// A page is read a second time, its table grids counted, only when something
// may make a table of its elements: a sheet the page names, a style attribute
// after one that sets nothing, or a tag; a page with none of them has no grid.
TEST(PageCostTest, GridsMadeByANamedSheetOrAnyStyleAttributeAreCounted) {
    const std::string items = "<ul><li></li><li></li><li></li></ul>";
    const PageLimits unbounded{SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX};
    EXPECT_EQ(pageCost(items, {"li { display: table-cell }"}, unbounded).tableCells, 3u);
    EXPECT_EQ(pageCost(items, {"li { color: red }"}, unbounded).tableCells, 0u);
    EXPECT_EQ(costOf("<p><b style='color:red' style='display:table-cell'></b></p>").tableCells, 1u);
    EXPECT_EQ(costOf("<p><b style='color:red'></b>" + items + "</p>").tableCells, 0u);
    EXPECT_EQ(costOf(heavy_pages::elements(1000) + "<table><tr><td></td></tr></table>").tableCells, 1u);
}

// Rows spanning down widen their grid by a column each: the count of such
// grids at the bound, one under it and one over it.
TEST(PageCostTest, GridsWidenedByRowSpansAreCountedAtTheBound) {
    for (const size_t cells : {platform::ui::WebView::kMaximumTableCells - 1, platform::ui::WebView::kMaximumTableCells,
                               platform::ui::WebView::kMaximumTableCells + 1}) {
        SCOPED_TRACE(cells);
        EXPECT_EQ(costOf(heavy_pages::rowSpannedCells(cells)).tableCells, cells);
    }
    EXPECT_EQ(costOf(heavy_pages::rowSpans(300)).tableCells, 300u * 301) << "each row pushed by every span";
}

TEST(PageCostTest, TagsAreReadWhereABrowserReadsThem) {
    // Comments end where a browser ends them, an end tag that begins with no
    // letter is a comment to its '>', and a name goes on to white space, '/'
    // or '>': none of them hides the table after it, nor makes text of it.
    const std::string table = "<table><tr><td colspan=900000>x</td></tr></table>";
    for (const char* before : {"<!-->", "<!--->", "<!-- --!>", "</<style>", "</ x>", "<style.x>", "<script\x01>"}) {
        SCOPED_TRACE(before);
        EXPECT_EQ(costOf(before + table + "--></style></script>").tableCells, 900000u);
    }
    // What a browser reads as a comment or text stays so.
    EXPECT_EQ(costOf("<!-- " + table + " -->").tableCells, 0u);
    EXPECT_EQ(costOf("<style>" + table + "</style>").tableCells, 0u);
}

TEST(PageCostTest, StopsCountingOncePastALimit) {
    const std::string page(1 << 20, 'x');
    const PageCost cost = pageCost("<p>" + page + "</p>" + std::string(1000, ' '), {256, 100, 100, 10, 10, 100, 100});
    EXPECT_GT(cost.longestWord, 10u);
    EXPECT_FALSE(cost.within({256, 100, 100, 10, 10, 100, 100}));
    EXPECT_LT(cost.parts, 1000u) << "the spaces after the word were not counted";
}

} // namespace
