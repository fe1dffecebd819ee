#pragma once
// What laying a page out will cost, read from its text before the HTML engine
// builds anything of it. The engine makes an element of every tag, comment,
// word, white-space character and ideograph, in scripts and style sheets too
// (it joins those again afterwards), and of the text its style sheets put
// before and after elements; it matches every selector of the page's style
// sheets against every element, and measures each word whole. Every figure
// here is at least what the engine will make, never less: a character
// reference counts as a part of its own, since it may stand for a space or an
// ideograph. It builds a grid for every table (TableCells.h). Style sheets
// the page names count as its <style> elements do, but for their text, of
// which the engine makes nothing. Counting stops once any figure passes its limit.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui::detail {

struct PageLimits {
    size_t nesting = 0;
    size_t parts = 0;
    size_t elements = 0;
    size_t wordBytes = 0;
    size_t styleRules = 0;
    size_t styleMatches = 0;
    size_t tableCells = 0;
};

struct PageCost {
    size_t nesting = 0;     // how deeply elements nest, as a browser builds the tree
    size_t parts = 0;       // elements the engine makes, the text its styles add included
    size_t elements = 0;    // of them, the page's own tags and comments
    size_t longestWord = 0; // bytes of the longest run of text measured whole
    size_t styleRules = 0;  // selectors of the page's style sheets
    size_t styleMatches = 0; // selectors times the tags they are tried on
    size_t tableCells = 0;   // of all table grids, counted once the rest is within its limits

    bool within(const PageLimits& limits) const {
        return nesting <= limits.nesting && parts <= limits.parts && elements <= limits.elements &&
               longestWord <= limits.wordBytes && styleRules <= limits.styleRules &&
               styleMatches <= limits.styleMatches && tableCells <= limits.tableCells;
    }
};

// The page with the style sheets it names that it was handed.
PageCost pageCost(const std::string& html, const std::vector<std::string_view>& sheets, const PageLimits& limits);
inline PageCost pageCost(const std::string& html, const PageLimits& limits) { return pageCost(html, {}, limits); }

} // namespace platform::ui::detail
