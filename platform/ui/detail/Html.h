#pragma once
// Just enough HTML reading for the web view: the visible text of a page,
// the attribute of every element with a tag, and the attributes of all its
// elements. Each scans the text once and never fails: broken markup gives
// what can be read. A page's own HTML is read in its page process alone
// (detail/PagePainter.h); the view reads here only the pages it writes itself.

#include <string>
#include <utility>
#include <vector>

namespace platform::ui::detail {

// One tag as written: its lower-case name ("/name" for an end tag) and attributes.
struct Tag {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    size_t end = 0; // just past '>'
};
// Reads the tag starting at html[at] == '<'.
Tag readTag(const std::string& html, size_t at);

std::string visibleText(const std::string& html);
// The attribute of every element with the tag that has it, in page order, at most `limit` of them.
std::vector<std::string> elementAttributes(const std::string& html, const std::string& tag,
                                           const std::string& attribute, size_t limit);

// One attribute of an element: its tag, its place among the elements of
// that tag, the attribute's name and its value (references decoded).
struct ElementAttribute {
    std::string tag;
    size_t index = 0;
    std::string name, value;
};
// The attributes of the page's elements in page order, up to `limit` of
// them and `valueBytes` of values together; a name past `nameBytes` or a
// value past `longestValue` is left out.
std::vector<ElementAttribute> elementAttributeIndex(const std::string& html, size_t limit, size_t valueBytes,
                                                    size_t nameBytes, size_t longestValue);

} // namespace platform::ui::detail
