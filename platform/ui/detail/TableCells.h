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

// Rules of the page's style sheets that set display, each by the element it
// styles (TableCells.cpp).
struct DisplayRule;

// The cells of every table grid, counted as the page's elements open and
// close in document order (the tree a browser builds of them), against the
// page's style sheets, all known before the first element. What it keeps is
// for the elements open at the moment and the sheets' rules: its memory goes
// with how deeply the page nests, never with how many elements it has.
class TableGridCount {
public:
    explicit TableGridCount(const std::vector<std::string_view>& sheets);
    ~TableGridCount();
    TableGridCount(const TableGridCount&) = delete;
    TableGridCount& operator=(const TableGridCount&) = delete;

    // An element as its start tag shows it; the views need last only for the call.
    struct Element {
        std::string_view tag;     // lower case
        std::string_view classes; // its class attribute
        std::string_view id;
        std::string_view style;   // its style attribute
        uint64_t span = 1;        // columns it takes as a cell (colspan)
        bool spansRows = false;   // a rowspan above 1
    };
    // An element begins inside the innermost open one (at the top of the page when none is).
    void open(const Element& element);
    // Text directly inside the innermost open element; white space alone, or
    // text at the top of the page, makes nothing.
    void text(std::string_view text);
    // The innermost open element ends.
    void close();
    // Cells of every grid, once the page has been read (the elements still open end first).
    uint64_t cells();
    // Whether a rule of the sheets may make some element a part of a table.
    bool sheetsMakeTableParts() const { return !rules_.empty(); }

private:
    struct Open;
    void child(size_t parent, unsigned role, uint64_t span, bool textBefore);
    void addGrid(const Open& grid);

    std::vector<DisplayRule> rules_;
    std::vector<Open> open_; // the top of the page first, the innermost open element last
    uint64_t cells_ = 0;
};

// The number a colspan or rowspan holds as the engine reads it (white
// space, a sign, then digits, character references decoded), at least 1.
uint64_t spanOf(std::string_view value);

// Whether an element may be a part of a table by its tag or its style
// attribute alone: a page for which this holds of no element, and whose
// sheets make no element one, has no grid.
bool mayBeTablePart(std::string_view tag, std::string_view style);

} // namespace platform::ui::detail
