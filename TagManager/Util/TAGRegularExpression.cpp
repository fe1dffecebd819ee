/*
 * Compiles ICU patterns and runs bounded searches with them. The compiled pattern lives as long as
 * the object, while a search builds its own matcher and so leaves the object unchanged. Two limits
 * can cut a search short: the fixed time limit and, while a scope lives on the calling thread,
 * that scope's predicate. ICU reports either one as a failed status, which the search turns into
 * no match.
 */
#include "TagManager/Util/TAGRegularExpression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace {
// In steps of the match engine, roughly milliseconds.
constexpr int32_t kMatchTimeLimit = 1000;

// Head of this thread's chain of scopes, linked through outer_. It owns nothing, so scopes must
// end in reverse order of creation, on the thread that made them.
thread_local TAGRegularExpression::InterruptScope* innermostScope = nullptr;

// Called by the match engine every few thousand steps of a long match.
UBool U_CALLCONV keepMatching(const void* context, int32_t) {
    // ICU goes on while this returns true, hence the negation of "spent".
    return !(*static_cast<const std::function<bool()>*>(context))();
}
} // namespace

TAGRegularExpression::InterruptScope::InterruptScope(std::function<bool()> spent)
    : spent_(std::move(spent)), outer_(innermostScope) {
    innermostScope = this;
}

TAGRegularExpression::InterruptScope::~InterruptScope() { innermostScope = outer_; }

struct TAGRegularExpression::Pattern {
    std::unique_ptr<icu::RegexPattern> compiled;
};

TAGRegularExpression::TAGRegularExpression(std::unique_ptr<Pattern> pattern) : pattern_(std::move(pattern)) {}
TAGRegularExpression::~TAGRegularExpression() = default;

std::unique_ptr<TAGRegularExpression> TAGRegularExpression::compile(std::string_view pattern, bool ignoreCase) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(text, ignoreCase ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    if (U_FAILURE(status) || !compiled) return nullptr;
    auto holder = std::make_unique<Pattern>();
    holder->compiled = std::move(compiled);
    return std::unique_ptr<TAGRegularExpression>(new TAGRegularExpression(std::move(holder)));
}

std::optional<std::vector<std::optional<std::string>>> TAGRegularExpression::firstMatch(std::string_view text) const {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string without copying it, so the string must outlive the
    // matcher.
    auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->compiled->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return std::nullopt;
    matcher->setTimeLimit(kMatchTimeLimit, status);
    if (innermostScope) matcher->setMatchCallback(keepMatching, &innermostScope->spent_, status);
    if (!matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    std::vector<std::optional<std::string>> groups;
    for (int32_t group = 0; group <= matcher->groupCount(); ++group) {
        if (matcher->start(group, status) < 0 || U_FAILURE(status)) {
            // ICU calls do nothing on a failed status; without the reset, one bad group would
            // blank the later ones.
            status = U_ZERO_ERROR;
            groups.emplace_back();
            continue;
        }
        std::string utf8;
        matcher->group(group, status).toUTF8String(utf8);
        groups.emplace_back(std::move(utf8));
    }
    return groups;
}
