#pragma once
// Just enough HTML reading for the web view: the visible text of a page and
// an attribute of the n-th element with a tag. Both scan the text once and
// never fail: broken markup gives what can be read.

#include <optional>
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
std::optional<std::string> elementAttribute(const std::string& html, const std::string& tag, size_t index,
                                            const std::string& attribute);
// The attribute of every element with the tag that has it, in page order, at most `limit` of them.
std::vector<std::string> elementAttributes(const std::string& html, const std::string& tag,
                                           const std::string& attribute, size_t limit);

} // namespace platform::ui::detail
