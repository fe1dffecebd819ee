#pragma once
// How long one evaluation of the rule runtime may hold the thread that asked
// for it (a data-layer push runs the rules and tags on the pushing thread),
// and on which clock that is measured. The clock is the machine's monotonic
// one, whatever the platform clock is set to: a stalled thread is real time
// lost. Tests inject a clock of their own.

#include <cstdint>
#include <functional>

struct TAGEvaluationBudget {
    static constexpr int64_t kDefaultNanos = 250'000'000;

    // Monotonic nanoseconds.
    std::function<int64_t()> clock;
    int64_t nanos = kDefaultNanos;

    static TAGEvaluationBudget standard();
};
