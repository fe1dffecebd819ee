#pragma once
// Regular expressions in the ICU pattern language, for patterns that come
// with a container. A match is bounded in time, so a pathological pattern
// counts as "no match" instead of stalling the caller; a caller with a budget
// of its own (a whole push) also stops the matches on its thread once that
// budget is spent.

#include <functional>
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

    // While one lives, matches on its thread stop (as "no match") as soon as
    // `spent` answers true. Scopes nest; the innermost one is asked.
    class InterruptScope {
    public:
        explicit InterruptScope(std::function<bool()> spent);
        ~InterruptScope();
        InterruptScope(const InterruptScope&) = delete;
        InterruptScope& operator=(const InterruptScope&) = delete;

    private:
        friend class TAGRegularExpression;
        std::function<bool()> spent_;
        InterruptScope* outer_;
    };

private:
    struct Pattern;
    explicit TAGRegularExpression(std::unique_ptr<Pattern> pattern);
    std::unique_ptr<Pattern> pattern_;
};
