#pragma once
// Steps shared by the scanners that read a style sheet's text ahead of the
// engine (what a page costs, its table grids): comments, quoted strings and
// the group rules whose blocks hold further rules.

#include <algorithm>
#include <string_view>

namespace platform::ui::detail {

// `at` is the '/' of a "/*": the index of the comment's last character, or
// the sheet's end when it is never closed.
inline size_t cssCommentEnd(std::string_view css, size_t at) {
    const size_t close = css.find("*/", at + 2);
    return close == std::string_view::npos ? css.size() : close + 1;
}

// `at` is an opening quote: the index of its closing quote (a backslash
// escapes the next character), or the sheet's end when it is never closed.
inline size_t cssQuoteEnd(std::string_view css, size_t at) {
    size_t close = at + 1;
    while (close < css.size() && css[close] != css[at]) close += css[close] == '\\' ? 2 : 1;
    return std::min(close, css.size());
}

// A rule, in lower case, whose block holds rules rather than declarations.
inline bool isCssGroupRule(std::string_view rule) {
    return rule.starts_with("@media") || rule.starts_with("@supports") || rule.starts_with("@document");
}

} // namespace platform::ui::detail
