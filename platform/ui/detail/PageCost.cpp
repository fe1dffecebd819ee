#include "platform/ui/detail/PageCost.h"

#include "platform/ui/detail/CssText.h"
#include "platform/ui/detail/Html.h"
#include "platform/ui/detail/TableCells.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

namespace platform::ui::detail {

namespace {

bool among(std::initializer_list<std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that hold nothing.
bool isEmptyElement(std::string_view name) {
    return among({"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source",
                  "track", "wbr"},
                 name);
}
// Elements an open one of their own kind closes.
bool isClosedBySibling(std::string_view name) {
    return among({"p", "li", "dt", "dd", "tr", "td", "th", "option", "optgroup", "thead", "tbody", "tfoot",
                  "colgroup", "caption", "rb", "rt", "rp", "html", "body"},
                 name);
}
// An open element that a tag closing `name` (its end tag, or a start tag that
// closes an open one of its kind) does not look past, as a browser builds the
// tree: a table keeps its rows and cells from the table around it, and the
// cells of a table, lists and a few others keep what is inside them.
bool keepsOpen(std::string_view open, std::string_view name) {
    if (among({"table", "html", "template"}, open)) return true;
    if (among({"tr", "td", "th", "thead", "tbody", "tfoot", "caption", "colgroup"}, name)) return false;
    if (among({"td", "th", "caption", "applet", "marquee", "object"}, open)) return true;
    if (name == "li") return among({"ul", "ol"}, open);
    if (name == "dt" || name == "dd") return open == "dl";
    if (name == "p") return open == "button";
    return false;
}
// A style attribute that may set display: it names it, in any case of
// letters, or is written with character references. Only those are kept for
// the table grids.
bool maySetDisplay(std::string_view style) {
    const std::string_view display = "display";
    return style.find('&') != std::string_view::npos ||
           std::search(style.begin(), style.end(), display.begin(), display.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           }) != style.end();
}
// Elements whose contents are text up to their end tag, whatever they hold.
bool isRawText(std::string_view name) {
    return among({"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"}, name);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
// Where a comment whose "<!--" ends just before `from` ends, as a browser
// reads it: at once on ">" or "->", else after the first "-->" or "--!>".
size_t commentEnd(const std::string& html, size_t from) {
    if (html.compare(from, 1, ">") == 0) return from + 1;
    if (html.compare(from, 2, "->") == 0) return from + 2;
    const size_t plain = html.find("-->", from), bang = html.find("--!>", from);
    if (plain == std::string::npos && bang == std::string::npos) return html.size();
    return plain <= bang ? plain + 3 : bang + 4;
}
// What ends a tag's name: white space, '/' or '>'.
bool endsTagName(char c) { return isSpace(c) || c == '/' || c == '>'; }

// The code point of the UTF-8 sequence at text[i] and its length (a broken one: itself, one byte).
std::pair<char32_t, size_t> codePoint(std::string_view text, size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    if (length == 1 || i + length > text.size()) return {lead, 1};
    char32_t value = lead & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) value = value << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    return {value, length};
}

// The engine sets each of these ideographs apart, as a word of its own.
bool isIdeograph(char32_t c) { return c >= 0x4e00 && c <= 0x9fcc; }

// Parts and the longest word of a run of text.
struct TextCount {
    size_t parts = 0;
    size_t longestWord = 0;
};

TextCount countText(std::string_view text) {
    TextCount count;
    size_t word = 0;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (isSpace(c)) {
            ++count.parts;
            word = 0;
            ++i;
            continue;
        }
        const auto [point, length] = codePoint(text, i);
        if (isIdeograph(point)) {
            ++count.parts;
            word = 0;
        } else {
            if (word == 0 || c == '&') ++count.parts;
            word += length;
            count.longestWord = std::max(count.longestWord, word);
        }
        i += length;
    }
    return count;
}

// Selectors of a style sheet, and the most that one `content` declaration
// adds to an element: parts and the longest word of its own text, and how
// many attributes it copies in (attr()).
struct SheetCount {
    size_t selectors = 0;
    size_t contentParts = 0;
    size_t contentWord = 0;
    size_t contentAttributes = 0;
};

std::string lowerTrimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower;
}

SheetCount countSheet(std::string_view css) {
    SheetCount count;
    enum class Block { Group, Declarations };
    std::vector<Block> open;
    std::string prelude;      // of the rule being read, outside declarations
    size_t commas = 0;        // in that prelude
    std::string property;     // of the declaration being read
    bool inValue = false;     // past the declaration's colon
    bool content = false;     // the declaration is of `content`
    TextCount value;          // of a `content` declaration so far
    size_t attributes = 0;    // copied in by that declaration
    auto endDeclaration = [&] {
        count.contentParts = std::max(count.contentParts, value.parts);
        count.contentWord = std::max(count.contentWord, value.longestWord);
        count.contentAttributes = std::max(count.contentAttributes, attributes);
        value = {};
        attributes = 0;
        property.clear();
        inValue = content = false;
    };
    for (size_t i = 0; i < css.size(); ++i) {
        const char c = css[i];
        const bool declaring = !open.empty() && open.back() == Block::Declarations;
        if (css.compare(i, 2, "/*") == 0) {
            i = cssCommentEnd(css, i);
            continue;
        }
        if (c == '"' || c == '\'') {
            const size_t close = cssQuoteEnd(css, i);
            const std::string_view quoted = css.substr(i + 1, close - i - 1);
            if (declaring && content) {
                const TextCount words = countText(quoted);
                value.parts += words.parts;
                value.longestWord = std::max(value.longestWord, words.longestWord);
            } else if (!declaring) {
                prelude.append(quoted);
            }
            i = close;
            continue;
        }
        if (declaring) {
            if (c == '{') open.push_back(Block::Declarations);
            else if (c == '}') endDeclaration(), open.pop_back();
            else if (c == ';') endDeclaration();
            else if (c == ':' && !inValue) inValue = true, content = lowerTrimmed(property) == "content";
            else if (!inValue) property += c;
            else if (content && css.compare(i, 5, "attr(") == 0) ++attributes;
            else if (content && css.compare(i, 8, "counter(") == 0) ++value.parts;
            continue;
        }
        if (c == ',') {
            ++commas;
        } else if (c == '{') {
            const std::string rule = lowerTrimmed(prelude);
            const bool group = isCssGroupRule(rule);
            if (!rule.starts_with("@")) count.selectors += commas + 1;
            open.push_back(group ? Block::Group : Block::Declarations);
            prelude.clear();
            commas = 0;
        } else if (c == '}') {
            if (!open.empty()) open.pop_back();
            prelude.clear();
            commas = 0;
        } else if (c == ';') {
            prelude.clear();
            commas = 0;
        } else {
            prelude += c;
        }
    }
    endDeclaration();
    return count;
}

// One reading of a page: its figures (the table grids' apart), whether they
// are within the limits, the style sheets it holds and names, and whether
// any element may be a part of a table by its tag or its style attribute.
// The elements are told to `grids` as they open and close when it is given.
struct PageReading {
    PageCost cost;
    bool within = false;
    bool tablePartsByElement = false;
    std::vector<std::string_view> sheets; // the page's own and those it names
};

PageReading readPage(const std::string& html, const std::vector<std::string_view>& named, const PageLimits& limits,
                     TableGridCount* grids) {
    PageReading reading;
    PageCost& cost = reading.cost;
    std::vector<std::string> open; // the names of the open elements, the innermost last
    size_t elements = 0, textParts = 0;
    TextCount largestAttribute;
    SheetCount generated; // the most any one sheet adds
    std::vector<std::string_view>& sheets = reading.sheets;
    auto addSheet = [&](std::string_view text) {
        sheets.push_back(text);
        const SheetCount sheet = countSheet(text);
        cost.styleRules += sheet.selectors;
        generated.contentParts = std::max(generated.contentParts, sheet.contentParts);
        generated.contentWord = std::max(generated.contentWord, sheet.contentWord);
        generated.contentAttributes = std::max(generated.contentAttributes, sheet.contentAttributes);
    };
    for (const std::string_view sheet : named) addSheet(sheet);
    auto addText = [&](std::string_view text) {
        const TextCount count = countText(text);
        textParts += count.parts;
        cost.longestWord = std::max(cost.longestWord, count.longestWord);
        if (grids) grids->text(text);
    };
    // An element that begins, as the table grids see it.
    auto addElement = [&](const Tag& tag) {
        TableGridCount::Element element;
        element.tag = tag.name;
        for (const auto& [name, value] : tag.attributes) {
            if (name == "style" && element.style.empty() && maySetDisplay(value)) element.style = value;
            else if (!grids) continue; // the first reading looks at the style attribute alone
            else if (name == "colspan") element.span = std::max(element.span, spanOf(value));
            else if (name == "rowspan") element.spansRows = element.spansRows || spanOf(value) > 1;
            else if (name == "id" && element.id.empty()) element.id = value;
            else if (name == "class" && element.classes.empty()) element.classes = value;
        }
        if (grids) grids->open(element);
        else reading.tablePartsByElement = reading.tablePartsByElement || mayBeTablePart(element.tag, element.style);
    };
    // The innermost open element ends.
    auto closeElement = [&] {
        open.pop_back();
        if (grids) grids->close();
    };
    // Text before and after each element: at most one of each, the largest
    // the sheets hold, with its attributes as large as the page's largest
    // and their words run together with its own.
    auto tally = [&] {
        const size_t addedParts = generated.contentParts + generated.contentAttributes * largestAttribute.parts;
        cost.elements = elements;
        cost.parts = elements + textParts + elements * 2 * addedParts;
        cost.styleMatches = cost.styleRules * elements;
        cost.longestWord = std::max(cost.longestWord, generated.contentWord + generated.contentAttributes *
                                                                                  largestAttribute.longestWord);
        cost.nesting = std::max(cost.nesting, open.size());
        return cost.within(limits);
    };
    auto closeInnermost = [&](std::string_view name) {
        for (size_t at = open.size(); at > 0; --at) {
            if (open[at - 1] == name) {
                while (open.size() >= at) closeElement();
                return;
            }
            if (keepsOpen(open[at - 1], name)) return;
        }
    };
    for (size_t i = 0; i < html.size() && tally();) {
        if (html[i] != '<') {
            const size_t next = std::min(html.find('<', i), html.size());
            addText(std::string_view(html).substr(i, next - i));
            i = next;
            continue;
        }
        if (html.compare(i, 4, "<!--") == 0) {
            ++elements;
            i = commentEnd(html, i + 4);
            continue;
        }
        // An end tag whose name does not begin with a letter is a comment up to the next '>'.
        const bool bogusEndTag =
            html.compare(i, 2, "</") == 0 && i + 2 < html.size() && !std::isalpha(static_cast<unsigned char>(html[i + 2]));
        if (bogusEndTag || html.compare(i, 2, "<!") == 0 || html.compare(i, 2, "<?") == 0) {
            const size_t close = html.find('>', i);
            i = close == std::string::npos ? html.size() : close + 1;
            continue;
        }
        Tag tag = readTag(html, i);
        if (tag.name.empty() || tag.name == "/") {
            // Not a tag: the '<' is text.
            addText(std::string_view(html).substr(i, 1));
            ++i;
            continue;
        }
        // A name read here ends where a browser's does, or it names no element known here.
        if (const size_t after = i + 1 + tag.name.size(); after < html.size() && !endsTagName(html[after])) tag.name += '?';
        i = tag.end;
        if (tag.name.starts_with("/")) {
            closeInnermost(std::string_view(tag.name).substr(1));
            continue;
        }
        ++elements;
        for (const auto& [name, value] : tag.attributes) {
            const TextCount count = countText(value);
            largestAttribute.parts = std::max(largestAttribute.parts, count.parts);
            largestAttribute.longestWord = std::max(largestAttribute.longestWord, count.longestWord);
        }
        if (isClosedBySibling(tag.name)) closeInnermost(tag.name);
        addElement(tag);
        if (isEmptyElement(tag.name)) {
            if (grids) grids->close();
            continue;
        }
        open.push_back(tag.name);
        if (!isRawText(tag.name)) continue;
        // Its contents up to its own end tag, in any case of letters.
        const std::string closing = "</" + tag.name;
        const auto close = std::search(html.begin() + long(i), html.end(), closing.begin(), closing.end(),
                                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
        const std::string_view contents(html.data() + i, size_t(close - html.begin()) - i);
        addText(contents);
        if (tag.name == "style") addSheet(contents);
        cost.nesting = std::max(cost.nesting, open.size());
        closeElement();
        const size_t gt = html.find('>', size_t(close - html.begin()));
        i = gt == std::string::npos ? html.size() : gt + 1;
    }
    reading.within = tally();
    return reading;
}

} // namespace

PageCost pageCost(const std::string& html, const std::vector<std::string_view>& named, const PageLimits& limits) {
    // The grids are counted against every style sheet of the page, a <style>
    // after an element as well, so the page is read a second time for them
    // with the sheets the first reading found. A page none of whose elements
    // can be a part of a table (by its tag, its style attribute or a rule of
    // a sheet) has none, and is read once.
    PageReading reading = readPage(html, named, limits, nullptr);
    if (!reading.within) return reading.cost;
    TableGridCount grids(reading.sheets);
    if (!reading.tablePartsByElement && !grids.sheetsMakeTableParts()) return reading.cost;
    reading.cost = readPage(html, named, limits, &grids).cost;
    reading.cost.tableCells = size_t(grids.cells());
    return reading.cost;
}

} // namespace platform::ui::detail
