#pragma once
// How many cells the HTML engine's table grids may hold, read from a page's
// elements before the engine builds anything of them. The engine makes one
// grid per table of its rows by its widest row (a cell spanning n columns is
// n cells of it, and every row is filled out to the widest), and it builds
// the grids as it builds the document, so a few bytes of colspan or of one
// long row over many short ones cost it seconds and gigabytes before any
// layout. Tables come from tags and from style sheets (display: table,
// table-row, table-cell and the row groups); rows and cells without their
// table get one made around them. The figure is at least what the engine
// makes, never less: an element counts as a row or a cell when any style
// rule could make it one, whatever else its selector asks of its ancestors.
// Each table is counted as its own grid (with the rows of its row groups), a
// cell spanning rows as a column more for every row of its grid.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui::detail {

// One element of the page as its text shows it, in document order.
struct TableElement {
    size_t parent = SIZE_MAX; // index of the element holding it; SIZE_MAX at the top
    std::string tag;          // lower case
    std::string classes;      // its class attribute
    std::string id;
    std::string style;        // its style attribute
    uint64_t span = 1;        // columns it takes as a cell (colspan)
    bool spansRows = false;   // a rowspan above 1
    size_t textRuns = 0;      // runs of text (not white space alone) directly inside it
    bool textBefore = false;  // such text came between it and the sibling before it
};

// The number a colspan or rowspan holds as the engine reads it (white
// space, a sign, then digits, character references decoded), at least 1.
uint64_t spanOf(const std::string& value);

// Cells of every table grid, counted over the elements and the page's style sheets.
uint64_t tableCells(const std::vector<TableElement>& elements, const std::vector<std::string_view>& sheets);

// Whether an element may be a part of a table by its tag or its style
// attribute alone, and whether the sheets may make any element one: a page
// for which neither holds of any element has no grid (tableCells counts none).
bool mayBeTablePart(std::string_view tag, std::string_view style);
bool sheetsMayMakeTableParts(const std::vector<std::string_view>& sheets);

} // namespace platform::ui::detail
