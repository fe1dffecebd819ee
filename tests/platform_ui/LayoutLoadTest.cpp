// What laying a styled page out will take, read from its tree: how deeply
// its tables nest, whatever makes them tables (tags, style attributes or
// style sheets, as blocks or inline), and how they are mixed.

#include "HeavyPages.h"

#include "platform/ui/detail/HtmlDocument.h"

#include <gtest/gtest.h>

using platform::ui::detail::HtmlDocument;

namespace {

size_t tableNesting(const std::string& html) {
    const HtmlDocument document(html, "http://127.0.0.1/", nullptr);
    return document.layoutLoad(SIZE_MAX).tableNesting;
}

TEST(LayoutLoadTest, TablesOfEveryKindNestTogether) {
    using heavy_pages::repeated;
    const std::string inlineClass = "<style>.t { display: inline-table }</style>";
    const struct {
        const char* name;
        std::string html;
        size_t nesting;
    } cases[] = {
        {"tables", heavy_pages::nestedTables(5), 5},
        {"inline tables by their style", repeated("<span style='display: inline-table'>", 5) + "x", 5},
        {"inline tables by a style sheet", inlineClass + repeated("<span class=t>", 5) + "x", 5},
        {"blocks made tables", repeated("<div style='display: table'>", 5) + "x", 5},
        {"inline tables and tables in turn", inlineClass + repeated("<span class=t><table><tr><td>", 3) + "x", 6},
        {"inline tables each in a cell of the one before",
         repeated("<span style='display: inline-table'><b style='display: table-row'><i style='display: table-cell'>",
                  5) +
             "x",
         5},
        {"inline tables side by side", repeated("<span style='display: inline-table'>x</span>", 20), 1},
        {"tables that are not shown", "<div style='display: none'>" + heavy_pages::nestedTables(12) + "</div>", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tableNesting(c.html), c.nesting);
    }
}

} // namespace
