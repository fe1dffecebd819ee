/*
 * Turns markup into plain text or lists of attributes in one forward pass, without building a
 * tree. The template scan drives the pass: it hands text runs and tags to two callbacks, and the
 * public readers differ mainly in what their callbacks keep. Each tag is parsed by readTag, whose
 * end tells scan where to go on, so it must lie past the '<' or the pass would never finish.
 * References are decoded after the markup has been split, so a decoded "&lt;" cannot open a tag.
 */
#include "platform/ui/detail/Html.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>
#include <vector>

namespace platform::ui::detail {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':'; }

// Goes over the text once and does not look at its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<". A reference that is not in the table stays as written.
std::string decodeEntities(const std::string& text) {
    static const std::pair<const char*, const char*> entities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&nbsp;", " "}};
    std::string out;
    out.reserve(text.size()); // each reference becomes fewer bytes than it takes
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&')
            for (const auto& [entity, replacement] : entities)
                if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                    out += replacement;
                    i += std::char_traits<char>::length(entity);
                    replaced = true;
                    break;
                }
        if (!replaced) out += text[i++];
    }
    return out;
}

bool isBlock(const std::string& name) {
    static const char* blocks[] = {"p", "br", "div", "h1", "h2", "h3", "h4", "h5", "h6", "li", "tr", "title", "ul", "ol"};
    // An end tag arrives as "/p", so both ends of a block count as a break; visibleText folds the
    // doubled breaks into one.
    const std::string bare = name.starts_with("/") ? name.substr(1) : name;
    return std::any_of(std::begin(blocks), std::end(blocks), [&](const char* b) { return bare == b; });
}

// Walks the page once: text runs go to onText, tags to onTag; comments and
// the contents of script, style and head are skipped. onTag returns false to stop.
template <typename OnText, typename OnTag>
void scan(const std::string& html, OnText onText, OnTag onTag) {
    for (size_t i = 0; i < html.size();) {
        if (html[i] != '<') {
            const size_t next = std::min(html.find('<', i), html.size());
            onText(std::string_view(html).substr(i, next - i));
            i = next;
            continue;
        }
        if (html.compare(i, 4, "<!--") == 0) {
            // A comment that is never closed takes the rest of the page with it.
            const size_t close = html.find("-->", i + 4);
            i = close == std::string::npos ? html.size() : close + 3;
            continue;
        }
        Tag tag = readTag(html, i);
        i = tag.end;
        // An end tag's name starts with "/", so a stray "</script>" does not start a skip and goes
        // to onTag like other tags.
        if (tag.name == "script" || tag.name == "style" || tag.name == "head") {
            const std::string closing = "</" + tag.name;
            // tag.name is already lower case, so lowering the page's side alone makes the
            // comparison ignore case. Without a match close is the page's end, the find below
            // gives npos, and the scan stops there.
            const auto close = std::search(html.begin() + long(i), html.end(), closing.begin(), closing.end(),
                                           [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
            const size_t gt = html.find('>', size_t(close - html.begin()));
            i = gt == std::string::npos ? html.size() : gt + 1;
            continue;
        }
        if (!onTag(tag)) return;
    }
}

} // namespace

// Traced on "<a href=x>" with at = 0: the name "a" ends at 2, the attribute "href" takes the value
// "x", the '>' stands at 9 and end is 10. A '<' with no name after it gives an empty name, but end
// is still at least at + 1.
Tag readTag(const std::string& html, size_t at) {
    Tag tag;
    size_t i = at + 1;
    if (i < html.size() && html[i] == '/') tag.name = "/", ++i;
    while (i < html.size() && isNameChar(html[i])) tag.name += char(std::tolower(static_cast<unsigned char>(html[i++])));
    while (i < html.size() && html[i] != '>') {
        // Spaces, slashes and stray quotes between attributes are stepped over one at a time,
        // which also guarantees progress on bytes that begin no attribute.
        if (!isNameChar(html[i])) {
            ++i;
            continue;
        }
        std::string name;
        while (i < html.size() && isNameChar(html[i])) name += char(std::tolower(static_cast<unsigned char>(html[i++])));
        while (i < html.size() && std::isspace(static_cast<unsigned char>(html[i]))) ++i;
        std::string value;
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && std::isspace(static_cast<unsigned char>(html[i]))) ++i;
            // A quoted value may hold '>' or spaces, so the tag's end cannot be found by searching
            // for '>' beforehand. Without a closing quote the value runs to the end of the page.
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                const char quote = html[i++];
                const size_t close = html.find(quote, i);
                value = html.substr(i, close == std::string::npos ? std::string::npos : close - i);
                i = close == std::string::npos ? html.size() : close + 1;
            } else {
                while (i < html.size() && !std::isspace(static_cast<unsigned char>(html[i])) && html[i] != '>') value += html[i++];
            }
        }
        tag.attributes.emplace_back(std::move(name), std::move(value));
    }
    // i stands on the '>' or, when the page ends inside the tag, at its size; the minimum keeps
    // end within the page.
    tag.end = std::min(html.size(), i + 1);
    return tag;
}

std::string visibleText(const std::string& html) {
    // Each stage is at most as long as the page (a block's line break takes
    // the place of its tag): room for it is made once, so that a page at
    // its bound is not held several times over by strings growing by halves.
    std::string decoded;
    {
        std::string raw;
        raw.reserve(html.size());
        scan(html, [&](std::string_view text) { raw += text; },
             [&](const Tag& tag) {
                 if (isBlock(tag.name)) raw += '\n';
                 return true;
             });
        decoded = decodeEntities(raw);
    }
    // Runs of white space become one space; lines keep their breaks.
    std::string text;
    text.reserve(decoded.size());
    // newline starts out true, so that white space and breaks before the first word leave nothing
    // behind.
    bool space = false, newline = true;
    for (char c : decoded) {
        if (c == '\n') {
            if (!newline) text += '\n';
            newline = true;
            space = false;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            // A space is only noted here and written when a further character follows on the same
            // line, which drops spaces at both ends of a line: " a  b \n\n c" becomes "a b\nc".
            space = !newline;
        } else {
            if (space) text += ' ';
            text += c;
            space = newline = false;
        }
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::vector<std::string> elementAttributes(const std::string& html, const std::string& tag,
                                           const std::string& attribute, size_t limit) {
    const std::string wanted = lower(tag), name = lower(attribute);
    std::vector<std::string> values;
    // The limit is compared after a value has been added, so zero has to be answered before the
    // scan.
    if (limit == 0) return values;
    scan(html, [](std::string_view) {},
         [&](const Tag& found) {
             if (found.name != wanted) return true;
             for (const auto& [key, value] : found.attributes)
                 if (key == name) {
                     values.push_back(decodeEntities(value));
                     // When a tag repeats an attribute, its first value counts.
                     break;
                 }
             return values.size() < limit;
         });
    return values;
}

std::vector<ElementAttribute> elementAttributeIndex(const std::string& html, size_t limit, size_t valueBytes,
                                                    size_t nameBytes, size_t longestValue) {
    std::vector<ElementAttribute> index;
    std::map<std::string, size_t> seen; // elements of each tag so far
    size_t bytes = 0;
    if (limit == 0) return index;
    scan(html, [](std::string_view) {},
         [&](const Tag& found) {
             if (found.name.empty() || found.name.starts_with("/") || found.name.size() > nameBytes) return true;
             // Counted before the attributes are looked at, so an element without any still takes
             // up a place: in "<p><p id=x>" the id has index 1.
             const size_t place = seen[found.name]++;
             for (const auto& [key, raw] : found.attributes) {
                 std::string value = decodeEntities(raw);
                 if (key.size() > nameBytes || value.size() > longestValue) continue;
                 // bytes never exceeds valueBytes, so the subtraction cannot wrap. The first value
                 // over the budget ends the whole scan: with 10 bytes allowed and 7 used, a value
                 // of 4 stops it, even if a shorter one follows.
                 if (index.size() == limit || value.size() > valueBytes - bytes) return false;
                 bytes += value.size();
                 index.push_back({found.name, place, key, std::move(value)});
             }
             return true;
         });
    return index;
}

} // namespace platform::ui::detail
