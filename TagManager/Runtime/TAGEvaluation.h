#pragma once
// The state of one evaluation by the rule runtime (one value asked of a
// container, the rules of one event, or one tag run): the macro names whose
// reference is being expanded on the current path, where a name that comes
// again is a cycle, and the bounds that keep a hostile container from taking
// the process down with it:
// - a chain of macro references deeper than kMaximumMacroDepth, or values
//   and references nested deeper than kMaximumNesting in all, fail (the
//   evaluation recurses once per level);
// - more than kMaximumSteps expanded values, or more than kMaximumBytes of
//   values made, end the evaluation: a value that doubles at every level of a
//   chain is refused long before it fills the memory;
// - past the deadline (the runtime's time budget), the rules not yet decided
//   do not pass, the tags not yet run are dropped, and regular expressions
//   matching on this thread stop.
// Each bound is logged once, at error level, when it first ends something.

#include "TagManager/Runtime/TAGEvaluationBudget.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

class TAGEvaluation {
public:
    static constexpr size_t kMaximumMacroDepth = 100;
    static constexpr size_t kMaximumNesting = 1000;
    static constexpr size_t kMaximumSteps = 100'000;
    static constexpr size_t kMaximumBytes = size_t{4} << 20;

    // The deadline is a time on the budget's clock.
    TAGEvaluation(const TAGEvaluationBudget& budget, int64_t deadline);

    bool isPending(const std::string& name) const { return pending_.count(name) > 0; }
    // The names on the path, as "{a, b}".
    std::string pendingDescription() const;
    // False (logged) when `name` would be one level too deep; otherwise the
    // name is on the path until leaveMacro.
    bool enterMacro(const std::string& name);
    void leaveMacro();
    // The same for one level of a List, Map or Template value.
    bool enterValue();
    void leaveValue() { --nesting_; }

    // Counts one expanded value; false once the evaluation is over its bounds.
    bool step();
    // Counts the bytes of a value made; false once over the bound.
    bool addBytes(size_t bytes);
    // False once the deadline has passed (logged the first time).
    bool withinTime();
    bool timeSpent() const;

private:
    bool stop(const std::string& message);
    std::string currentMacro() const { return path_.empty() ? std::string() : path_.back(); }

    const TAGEvaluationBudget budget_;
    const int64_t deadline_;
    std::set<std::string> pending_;
    std::vector<std::string> path_;
    size_t nesting_ = 0;
    size_t steps_ = 0;
    size_t bytes_ = 0;
    bool stopped_ = false;
    bool timeLogged_ = false;
};
