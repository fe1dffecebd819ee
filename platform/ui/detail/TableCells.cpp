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

// The part of a selector that names the element it styles (after its last
// combinator), reduced to what can be told from the page's text: its tag,
// classes and id; anything else it asks is taken as met.
struct Subject {
    std::string tag;
    std::vector<std::string> classes;
    std::string id;
    bool generated = false; // it styles the text put before or after the element
    bool any = false;       // written in a way not read here: taken to match every element
    bool bareTag = false;   // the whole selector is a tag name: it styles every such element
    unsigned roles = 0;

    // Against an element's tag, its classes and id (lower case: case is not told apart here).
    bool matches(const std::string& elementTag, const std::vector<std::string>& elementClasses,
                 const std::string& elementId) const {
        if (any) return true;
        if (!tag.empty() && tag != "*" && tag != elementTag) return false;
        if (!id.empty() && id != elementId) return false;
        return std::all_of(classes.begin(), classes.end(), [&](const std::string& name) {
            return std::find(elementClasses.begin(), elementClasses.end(), name) != elementClasses.end();
        });
    }
};

Subject subjectOf(std::string_view selector) {
    Subject subject;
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
void readSheet(std::string_view css, std::vector<Subject>& subjects) {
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
            Subject subject = subjectOf(std::string_view(rule).substr(from, comma - from));
            subject.roles = roles;
            subjects.push_back(std::move(subject));
            from = comma + 1;
        }
    }
}

} // namespace

uint64_t spanOf(const std::string& value) {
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

bool sheetsMayMakeTableParts(const std::vector<std::string_view>& sheets) {
    std::vector<Subject> subjects;
    for (const std::string_view sheet : sheets) readSheet(sheet, subjects);
    return !subjects.empty();
}

uint64_t tableCells(const std::vector<TableElement>& elements, const std::vector<std::string_view>& sheets) {
    std::vector<Subject> subjects;
    for (const std::string_view sheet : sheets) readSheet(sheet, subjects);

    // The roles each element may take, and those of the text styled before and after it.
    const size_t count = elements.size();
    std::vector<unsigned> roles(count + 1, kOther), generated(count + 1, 0);
    for (size_t i = 0; i < count; ++i) {
        const TableElement& element = elements[i];
        // The page's own display for the element replaces the engine's for its
        // tag when it surely applies: in its style attribute, or by a rule of
        // the tag's name alone (as specific as the engine's, and later).
        unsigned own = displayRoles(element.style);
        bool replacesTag = own != 0;
        if (element.style.find('&') != std::string::npos) own |= kAnyRole;
        roles[i] = own | roleOfTag(element.tag);
        if (subjects.empty()) continue;
        if ((element.classes + element.id).find('&') != std::string::npos) {
            // Names written with character references: taken to match every selector.
            for (const Subject& subject : subjects) (subject.generated ? generated[i] : roles[i]) |= subject.roles;
            continue;
        }
        std::vector<std::string> classes;
        const std::string written = lower(element.classes);
        for (size_t at = 0; at < written.size();) {
            const size_t end = std::min(written.find_first_of(" \t\n\r\f", at), written.size());
            if (end > at) classes.push_back(written.substr(at, end - at));
            at = end + 1;
        }
        const std::string id = lower(element.id);
        for (const Subject& subject : subjects) {
            if (!subject.matches(element.tag, classes, id)) continue;
            if (subject.generated) {
                generated[i] |= subject.roles;
            } else {
                own |= subject.roles;
                replacesTag = replacesTag || subject.bareTag;
            }
        }
        roles[i] = own | (replacesTag ? 0 : roleOfTag(element.tag));
    }

    // The grid an element's rows go to: a table gathers the rows of its row
    // groups, so an element that may be a table or a row group belongs to the
    // grid of such an element around it; any other element holds a grid of its
    // own for the rows made around its cells. Gathering more rows into one grid
    // than the engine does only counts more.
    std::vector<size_t> grid(count + 1, count);
    for (size_t i = 0; i < count; ++i) {
        const size_t parent = elements[i].parent < count ? elements[i].parent : count;
        grid[i] = (roles[i] & kTable) && parent < count && (roles[parent] & kTable) ? grid[parent] : i;
    }

    // A row is as wide as what it holds; any other element's cells (or what a
    // table holds that is no row) are made into rows as wide as they are. The
    // rows of each grid: those of their own, and one for every run of such children.
    std::vector<uint64_t> width(count + 1, 0), rows(count + 1, 0), widest(count + 1, 0), rowSpans(count + 1, 0);
    std::vector<bool> holdsCells(count + 1, false);
    std::vector<unsigned> lastChild(count + 1, 0); // roles of the child before, 0 for none
    uint64_t generatedTables = 0;
    const auto rowOnly = [](unsigned r) { return r == kRow; };
    const auto child = [&](size_t parent, unsigned role, uint64_t span, bool textBefore) {
        const bool parentRow = roles[parent] & kRow;
        if (parentRow || !rowOnly(role)) width[parent] = capped(width[parent] + span);
        if (role & kRow) ++rows[grid[parent]];
        const unsigned before = textBefore ? kOther : lastChild[parent];
        if ((role & kCell) && !parentRow && before != kCell) ++rows[grid[parent]]; // a run of cells begins
        if ((roles[parent] & kTable) && !rowOnly(role) && (before == 0 || rowOnly(before)))
            ++rows[grid[parent]]; // a run of other parts
        if (role & kCell) holdsCells[parent] = true;
        lastChild[parent] = role;
    };
    for (size_t i = 0; i < count; ++i) {
        const TableElement& element = elements[i];
        const size_t parent = element.parent < count ? element.parent : count;
        child(parent, roles[i], element.span, element.textBefore);
        // A cell spanning rows pushes the cells of the rows below it in its
        // grid one column to the right: the grid of its row, or of the rows
        // made around it.
        if (element.spansRows && (roles[i] & kCell)) {
            ++rowSpans[grid[parent]];
            if (parent < count && (roles[parent] & kRow)) {
                const size_t rowParent = elements[parent].parent < count ? elements[parent].parent : count;
                if (grid[rowParent] != grid[parent]) ++rowSpans[grid[rowParent]];
            }
        }
        if (generated[i]) {
            // Before and after what it holds: each its own run, its text a cell
            // of it; as a table, each a grid of that one cell.
            child(i, generated[i], 1, true);
            child(i, generated[i], 1, true);
            if (generated[i] & kRow) widest[grid[i]] = std::max<uint64_t>(widest[grid[i]], 1);
            if (generated[i] & kTable) generatedTables += 2;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const uint64_t textRuns = elements[i].textRuns, rowWidth = capped(width[i] + textRuns);
        if ((roles[i] & kTable) && textRuns > 0) rows[grid[i]] += textRuns;
        const size_t parent = elements[i].parent < count ? elements[i].parent : count;
        if (roles[i] & kRow) widest[grid[parent]] = std::max(widest[grid[parent]], rowWidth);
        if ((roles[i] & kTable) || holdsCells[i]) widest[grid[i]] = std::max(widest[grid[i]], rowWidth);
    }
    if (holdsCells[count]) widest[count] = std::max(widest[count], width[count]);
    // Each grid: its rows by its widest row, pushed right by the cells spanning down in it.
    uint64_t cells = generatedTables;
    for (size_t g = 0; g <= count; ++g) {
        if (rows[g] == 0) continue;
        const uint64_t columns = capped(widest[g] + rowSpans[g]);
        if (capped(rows[g]) > kHuge / std::max<uint64_t>(columns, 1)) return kHuge;
        cells = capped(cells + rows[g] * columns);
    }
    return cells;
}

} // namespace platform::ui::detail
