#pragma once
// Just enough HTML reading for the web view: the visible text of a page and
// an attribute of the n-th element with a tag. Both scan the text once and
// never fail: broken markup gives what can be read.

#include <optional>
#include <string>
#include <vector>

namespace platform::ui::detail {

std::string visibleText(const std::string& html);
std::optional<std::string> elementAttribute(const std::string& html, const std::string& tag, size_t index,
                                            const std::string& attribute);
// How big the tree of a page would be, as a browser would build it: how
// deeply its elements nest (empty elements nest nothing, an end tag closes
// what was left open inside it, and a list item, paragraph, table cell or row
// closes an open one of its own kind) and how many parts it has (elements and
// words). Counting stops once either passes its limit.
struct PageShape {
    size_t depth = 0;
    size_t parts = 0;
};
PageShape pageShape(const std::string& html, size_t depthLimit, size_t partLimit);
// The attribute of every element with the tag that has it, in page order, at most `limit` of them.
std::vector<std::string> elementAttributes(const std::string& html, const std::string& tag,
                                           const std::string& attribute, size_t limit);

} // namespace platform::ui::detail
