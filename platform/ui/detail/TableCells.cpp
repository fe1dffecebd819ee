#include "platform/ui/detail/TableCells.h"

#include "platform/ui/detail/CssText.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace platform::ui::detail {

namespace {

// Figures past this are all alike: far past any bound.
constexpr uint64_t kHuge = uint64_t(1) << 40;

uint64_t capped(uint64_t value) { return std::min(value, kHuge); }

// What a display makes of an element, as bits: an element may be more than one.
enum Role : unsigned { kTable = 1, kRow = 2, kCell = 4, kOther = 8 };

// Every role: for what is written in a way not read here (escapes, references).
constexpr unsigned kAnyRole = kTable | kRow | kCell | kOther;

unsigned roleOfDisplay(std::string_view display) {
    if (display.find_first_of("\\&") != std::string_view::npos) return kAnyRole;
    for (const char* table : {"table", "inline-table", "table-row-group", "table-header-group", "table-footer-group"})
        if (display == table) return kTable;
    if (display == "table-row") return kRow;
    if (display == "table-cell") return kCell;
    return kOther;
}

unsigned roleOfTag(std::string_view tag) {
    for (const char* table : {"table", "thead", "tbody", "tfoot"})
        if (tag == table) return kTable;
    if (tag == "tr") return kRow;
    if (tag == "td" || tag == "th") return kCell;
    return kOther;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The roles the display declarations of a block may give (every role when a
// property written with escapes or references may be display); 0 for none.
unsigned displayRoles(std::string_view declarations) {
    unsigned roles = 0;
    size_t start = 0;
    while (start <= declarations.size()) {
        const size_t end = std::min(declarations.find(';', start), declarations.size());
        const std::string_view declaration = declarations.substr(start, end - start);
        const size_t colon = declaration.find(':');
        const std::string property = colon == std::string_view::npos ? "" : lower(trimmed(declaration.substr(0, colon)));
        if (property.find_first_of("\\&") != std::string::npos) {
            roles |= kAnyRole;
        } else if (property == "display") {
            std::string value = lower(trimmed(declaration.substr(colon + 1)));
            if (const size_t bang = value.find('!'); bang != std::string::npos) value = lower(trimmed(value.substr(0, bang)));
            roles |= roleOfDisplay(value);
        }
        start = end + 1;
    }
    return roles;
}

bool isIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

} // namespace

// A rule that sets display, by the part of its selector that names the
// element it styles (after its last combinator), reduced to what can be told
// from the page's text: its tag, classes and id; anything else it asks is
// taken as met.
struct DisplayRule {
    std::string tag;
    std::vector<std::string> classes;
    std::string id;
    bool generated = false; // it styles the text put before or after the element
    bool any = false;       // written in a way not read here: taken to match every element
    bool bareTag = false;   // the whole selector is a tag name: it styles every such element
    unsigned roles = 0;     // the roles its display gives

    // Against an element's tag, its classes and id (lower case: case is not told apart here).
    bool matches(std::string_view elementTag, const std::vector<std::string>& elementClasses,
                 std::string_view elementId) const {
        if (any) return true;
        if (!tag.empty() && tag != "*" && tag != elementTag) return false;
        if (!id.empty() && id != elementId) return false;
        return std::all_of(classes.begin(), classes.end(), [&](const std::string& name) {
            return std::find(elementClasses.begin(), elementClasses.end(), name) != elementClasses.end();
        });
    }
};

namespace {

DisplayRule subjectOf(std::string_view selector) {
    DisplayRule subject;
    selector = trimmed(selector);
    if (selector.find('\\') != std::string_view::npos) {
        subject.any = true;
        return subject;
    }
    // The subject starts after the last combinator outside brackets and parentheses.
    size_t start = 0;
    int depth = 0;
    for (size_t i = 0; i < selector.size(); ++i) {
        const char c = selector[i];
        if (c == '[' || c == '(') ++depth;
        else if ((c == ']' || c == ')') && depth > 0) --depth;
        else if (depth == 0 && (std::isspace(static_cast<unsigned char>(c)) || c == '>' || c == '+' || c == '~'))
            start = i + 1;
    }
    const std::string_view text = selector.substr(start);
    auto ident = [&](size_t& i) {
        const size_t from = i;
        while (i < text.size() && isIdentChar(text[i])) ++i;
        return lower(text.substr(from, i - from));
    };
    size_t i = 0;
    if (i < text.size() && text[i] == '*') subject.tag = "*", ++i;
    else subject.tag = ident(i);
    subject.bareTag = start == 0 && !subject.tag.empty() && subject.tag != "*" && i == text.size();
    while (i < text.size()) {
        const char c = text[i++];
        if (c == '.') {
            subject.classes.push_back(ident(i));
        } else if (c == '#') {
            subject.id = ident(i);
        } else if (c == '[' || c == '(') {
            int nested = 1;
            while (i < text.size() && nested > 0) {
                if (text[i] == c) ++nested;
                else if (text[i] == (c == '[' ? ']' : ')')) --nested;
                ++i;
            }
        } else if (c == ':') {
            if (i < text.size() && text[i] == ':') ++i;
            const std::string name = ident(i);
            if (name == "before" || name == "after") subject.generated = true;
        }
    }
    return subject;
}

// The subjects of every rule of a style sheet that sets display, with the
// roles it gives them (in @media and the like as well).
void readSheet(std::string_view css, std::vector<DisplayRule>& subjects) {
    std::string prelude;
    for (size_t i = 0; i < css.size(); ++i) {
        const char c = css[i];
        if (css.compare(i, 2, "/*") == 0) {
            i = cssCommentEnd(css, i);
            continue;
        }
        if (c == '"' || c == '\'') {
            const size_t close = cssQuoteEnd(css, i);
            prelude.append(css.substr(i, std::min(close + 1, css.size()) - i));
            i = close;
            continue;
        }
        if (c == ';' || c == '}') {
            prelude.clear();
            continue;
        }
        if (c != '{') {
            prelude += c;
            continue;
        }
        const std::string rule = lower(trimmed(prelude));
        prelude.clear();
        if (isCssGroupRule(rule))
            continue; // its rules are read as they come
        // The block up to its own closing brace.
        size_t end = i + 1; // at its closing brace, or the end of the sheet
        for (int depth = 1; end < css.size(); ++end) {
            const char at = css[end];
            if (at == '"' || at == '\'') {
                end = std::min(cssQuoteEnd(css, end), css.size() - 1);
            } else if (at == '{') {
                ++depth;
            } else if (at == '}' && --depth == 0) {
                break;
            }
        }
        const std::string_view block = css.substr(i + 1, end - i - 1);
        i = end;
        if (rule.starts_with("@")) continue;
        const unsigned roles = displayRoles(block);
        if (roles == 0) continue;
        size_t from = 0;
        while (from <= rule.size()) {
            const size_t comma = std::min(rule.find(',', from), rule.size());
            DisplayRule subject = subjectOf(std::string_view(rule).substr(from, comma - from));
            subject.roles = roles;
            subjects.push_back(std::move(subject));
            from = comma + 1;
        }
    }
}

} // namespace

uint64_t spanOf(std::string_view value) {
    // Character references first, as the parser reads them; a named one is
    // taken as white space (none stands for a digit).
    std::string text;
    for (size_t i = 0; i < value.size();) {
        if (value[i] != '&') {
            text += value[i++];
            continue;
        }
        ++i;
        if (i < value.size() && value[i] == '#') {
            ++i;
            const bool hex = i < value.size() && (value[i] == 'x' || value[i] == 'X');
            if (hex) ++i;
            uint64_t code = 0;
            while (i < value.size() && (hex ? std::isxdigit(static_cast<unsigned char>(value[i]))
                                            : std::isdigit(static_cast<unsigned char>(value[i])))) {
                const char d = char(std::tolower(static_cast<unsigned char>(value[i++])));
                code = capped(code * (hex ? 16 : 10) + uint64_t(d <= '9' ? d - '0' : d - 'a' + 10));
            }
            text += code < 0x80 ? char(code) : ' ';
        } else {
            while (i < value.size() && std::isalnum(static_cast<unsigned char>(value[i]))) ++i;
            text += ' ';
        }
        if (i < value.size() && value[i] == ';') ++i;
    }
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') return 1;
        ++i;
    }
    uint64_t number = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        number = capped(number * 10 + uint64_t(text[i++] - '0'));
    return std::max<uint64_t>(number, 1);
}

bool mayBeTablePart(std::string_view tag, std::string_view style) {
    return roleOfTag(tag) != kOther || displayRoles(style) != 0 || style.find('&') != std::string_view::npos;
}

// What the count keeps of an element while it is open: its roles, the grid
// its rows go to (an index into the open elements: itself or one around it),
// and what its children have made so far.
struct TableGridCount::Open {
    unsigned roles = kOther;
    size_t grid = 0;
    uint64_t width = 0;     // columns of what it holds, as a row
    uint64_t rows = 0;      // of its grid, when it is one
    uint64_t widest = 0;    // row of its grid, when it is one
    uint64_t rowSpans = 0;  // cells spanning down in its grid, when it is one
    uint64_t textRuns = 0;  // runs of text (not white space alone) directly inside it
    unsigned lastChild = 0; // roles of the child before, 0 for none
    bool holdsCells = false;
    bool textLast = false; // text came after its last child
};

TableGridCount::TableGridCount(const std::vector<std::string_view>& sheets) : open_(1) {
    for (const std::string_view sheet : sheets) readSheet(sheet, rules_);
}

TableGridCount::~TableGridCount() = default;

// A row is as wide as what it holds; any other element's cells (or what a
// table holds that is no row) are made into rows as wide as they are. The
// rows of each grid: those of their own, and one for every run of such children.
void TableGridCount::child(size_t parent, unsigned role, uint64_t span, bool textBefore) {
    Open& holder = open_[parent];
    uint64_t& gridRows = open_[holder.grid].rows;
    const auto rowOnly = [](unsigned r) { return r == kRow; };
    const bool parentRow = holder.roles & kRow;
    if (parentRow || !rowOnly(role)) holder.width = capped(holder.width + span);
    if (role & kRow) ++gridRows;
    const unsigned before = textBefore ? kOther : holder.lastChild;
    if ((role & kCell) && !parentRow && before != kCell) ++gridRows; // a run of cells begins
    if ((holder.roles & kTable) && !rowOnly(role) && (before == 0 || rowOnly(before)))
        ++gridRows; // a run of other parts
    if (role & kCell) holder.holdsCells = true;
    holder.lastChild = role;
}

void TableGridCount::open(const Element& element) {
    // The page's own display for the element replaces the engine's for its
    // tag when it surely applies: in its style attribute, or by a rule of the
    // tag's name alone (as specific as the engine's, and later); both are
    // weighed where the element's names are read against the sheets' rules.
    unsigned own = displayRoles(element.style), generated = 0;
    const bool styleDisplays = own != 0;
    bool replacesTag = false;
    if (element.style.find('&') != std::string_view::npos) own |= kAnyRole;
    if (rules_.empty()) {
        // Nothing else can give it a role.
    } else if (element.classes.find('&') != std::string_view::npos || element.id.find('&') != std::string_view::npos) {
        // Names written with character references: taken to match every selector.
        for (const DisplayRule& rule : rules_) (rule.generated ? generated : own) |= rule.roles;
    } else {
        replacesTag = styleDisplays;
        std::vector<std::string> classes;
        const std::string written = lower(element.classes);
        for (size_t at = 0; at < written.size();) {
            const size_t end = std::min(written.find_first_of(" \t\n\r\f", at), written.size());
            if (end > at) classes.push_back(written.substr(at, end - at));
            at = end + 1;
        }
        const std::string id = lower(element.id);
        for (const DisplayRule& rule : rules_) {
            if (!rule.matches(element.tag, classes, id)) continue;
            if (rule.generated) {
                generated |= rule.roles;
            } else {
                own |= rule.roles;
                replacesTag = replacesTag || rule.bareTag;
            }
        }
    }
    const unsigned roles = own | (replacesTag ? 0 : roleOfTag(element.tag));

    const size_t parent = open_.size() - 1, self = open_.size();
    bool textBefore = false;
    if (parent > 0) {
        textBefore = open_[parent].textLast;
        open_[parent].textLast = false;
    }
    child(parent, roles, element.span, textBefore);
    // A cell spanning rows pushes the cells of the rows below it in its grid
    // one column to the right: the grid of its row, or of the rows made around it.
    if (element.spansRows && (roles & kCell)) {
        ++open_[open_[parent].grid].rowSpans;
        if (parent > 0 && (open_[parent].roles & kRow) && open_[parent - 1].grid != open_[parent].grid)
            ++open_[open_[parent - 1].grid].rowSpans;
    }
    // A table gathers the rows of its row groups, so an element that may be a
    // table or a row group belongs to the grid of such an element around it;
    // any other element holds a grid of its own for the rows made around its
    // cells. Gathering more rows into one grid than the engine does only counts more.
    Open opened;
    opened.roles = roles;
    opened.grid = (roles & kTable) && parent > 0 && (open_[parent].roles & kTable) ? open_[parent].grid : self;
    open_.push_back(opened);
    if (generated) {
        // Before and after what it holds: each its own run, its text a cell
        // of it; as a table, each a grid of that one cell.
        child(self, generated, 1, true);
        child(self, generated, 1, true);
        if (generated & kRow) open_[opened.grid].widest = std::max<uint64_t>(open_[opened.grid].widest, 1);
        if (generated & kTable) cells_ = capped(cells_ + 2);
    }
}

void TableGridCount::text(std::string_view text) {
    Open& holder = open_.back();
    if (open_.size() == 1 || holder.textLast) return;
    if (text.find_first_not_of(" \t\n\r\f") == std::string_view::npos) return;
    ++holder.textRuns;
    holder.textLast = true;
}

void TableGridCount::close() {
    if (open_.size() == 1) return;
    const size_t self = open_.size() - 1;
    const Open& closing = open_[self];
    const uint64_t rowWidth = capped(closing.width + closing.textRuns);
    if ((closing.roles & kTable) && closing.textRuns > 0) open_[closing.grid].rows += closing.textRuns;
    if (closing.roles & kRow) {
        uint64_t& widest = open_[open_[self - 1].grid].widest;
        widest = std::max(widest, rowWidth);
    }
    if ((closing.roles & kTable) || closing.holdsCells)
        open_[closing.grid].widest = std::max(open_[closing.grid].widest, rowWidth);
    if (closing.grid == self) addGrid(closing);
    open_.pop_back();
}

uint64_t TableGridCount::cells() {
    while (open_.size() > 1) close();
    Open& top = open_.front();
    if (top.holdsCells) top.widest = std::max(top.widest, top.width);
    addGrid(top);
    return cells_;
}

// A grid, once all it holds is known: its rows by its widest row, pushed
// right by the cells spanning down in it.
void TableGridCount::addGrid(const Open& grid) {
    if (grid.rows == 0) return;
    const uint64_t columns = capped(grid.widest + grid.rowSpans);
    if (capped(grid.rows) > kHuge / std::max<uint64_t>(columns, 1)) cells_ = kHuge;
    else cells_ = capped(cells_ + grid.rows * columns);
}

} // namespace platform::ui::detail
