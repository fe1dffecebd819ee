#pragma once
// Regular expressions in the ICU pattern language, for patterns that come
// with a container. A match is bounded in time, so a pathological pattern
// counts as "no match" instead of stalling the caller.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TAGRegularExpression {
public:
    // Null when the pattern does not compile.
    static std::unique_ptr<TAGRegularExpression> compile(std::string_view pattern, bool ignoreCase);
    ~TAGRegularExpression();

    // The groups of the first match anywhere in the text (entry 0 is the whole
    // match; a group that took no part is nullopt), or nullopt for no match.
    std::optional<std::vector<std::optional<std::string>>> firstMatch(std::string_view text) const;

private:
    struct Pattern;
    explicit TAGRegularExpression(std::unique_ptr<Pattern> pattern);
    std::unique_ptr<Pattern> pattern_;
};
