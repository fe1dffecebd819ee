#pragma once
// How much work one evaluation of the rule runtime may do on the thread that
// asked for it (a data-layer push runs the rules and tags on the pushing
// thread), and on which clock that is measured. The standard clock is the
// evaluating thread's processor time, whatever the platform clock is set to:
// the budget stops a container whose rules cost too much, and time the thread
// spent not running (held up by a busy machine, or waiting in an
// application's handler) is no cost of the container's, so it never drops a
// tag. Every reading of one budget's clock is made on the evaluating thread.
// Tests inject a clock of their own.

#include <cstdint>
#include <functional>

struct TAGEvaluationBudget {
    static constexpr int64_t kDefaultNanos = 250'000'000;

    // Nanoseconds, only differences meaningful, read on the evaluating thread.
    std::function<int64_t()> clock;
    int64_t nanos = kDefaultNanos;

    static TAGEvaluationBudget standard();
};
