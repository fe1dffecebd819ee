/*
 * Keeps the counters and the macro path of one evaluation and refuses work that would go over a
 * bound. Entering a macro or a value raises one shared nesting count, and each successful entry
 * has to be paired with its leave call, in reverse order. Going over the step or byte bound sets a
 * latch that makes later calls to step and addBytes fail, whereas a refused entry changes no state
 * and the deadline is compared with the clock afresh on each question.
 */
#include "TagManager/Runtime/TAGEvaluation.h"

#include "TagManager/Util/TAGLog.h"

#include <ctime>

namespace {

// The processor time of the calling thread: it grows only while the thread
// runs, so neither the scheduler holding the thread up on a busy machine nor a
// handler waiting for another thread spends the container's budget.
int64_t threadProcessorNanos() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    // The seconds are widened before the multiplication, so the product is formed in 64 bits: 2 s
    // and 5 ns give 2,000,000,005.
    return int64_t{used.tv_sec} * 1'000'000'000 + used.tv_nsec;
}

} // namespace

TAGEvaluationBudget TAGEvaluationBudget::standard() { return {threadProcessorNanos, kDefaultNanos}; }

TAGEvaluation::TAGEvaluation(const TAGEvaluationBudget& budget, int64_t deadline)
    : budget_(budget), deadline_(deadline) {}

std::string TAGEvaluation::pendingDescription() const {
    std::string text = "{";
    // The opening brace makes the size 1, so the first name gets no comma. Names come in the set's
    // sorted order, not in path order.
    for (const auto& name : pending_) text += (text.size() > 1 ? ", " : "") + name;
    return text + "}";
}

bool TAGEvaluation::enterMacro(const std::string& name) {
    // Tested before anything changes, so a refused name must not be followed by leaveMacro.
    if (path_.size() >= kMaximumMacroDepth || nesting_ >= kMaximumNesting) {
        TAGLog::error("Macro references nested deeper than " + std::to_string(kMaximumMacroDepth) +
                      " levels.  Current macro reference: " + name + ".");
        return false;
    }
    // The set holds a repeated name once, and the first leaveMacro would drop it while it is still
    // on the path, so isPending has to be asked before entering.
    pending_.insert(name);
    path_.push_back(name);
    ++nesting_;
    return true;
}

void TAGEvaluation::leaveMacro() {
    pending_.erase(path_.back());
    path_.pop_back();
    --nesting_;
}

bool TAGEvaluation::enterValue() {
    if (nesting_ >= kMaximumNesting) {
        TAGLog::error("Values nested deeper than " + std::to_string(kMaximumNesting) +
                      " levels.  Current macro reference: " + currentMacro() + ".");
        return false;
    }
    ++nesting_;
    return true;
}

bool TAGEvaluation::step() {
    if (stopped_) return false;
    // Step 100,000 still passes; the next one sets the latch, which also keeps the message from
    // being logged again.
    if (++steps_ <= kMaximumSteps) return true;
    return stop("Macro evaluation stopped after " + std::to_string(kMaximumSteps) +
                " expanded values.  Current macro reference: " + currentMacro() + ".");
}

bool TAGEvaluation::addBytes(size_t bytes) {
    if (stopped_) return false;
    bytes_ += bytes;
    if (bytes_ <= kMaximumBytes) return true;
    return stop("Macro evaluation stopped: its values exceed " + std::to_string(kMaximumBytes) +
                " bytes.  Current macro reference: " + currentMacro() + ".");
}

bool TAGEvaluation::stop(const std::string& message) {
    stopped_ = true;
    TAGLog::error(message);
    return false;
}

bool TAGEvaluation::timeSpent() const { return budget_.clock() > deadline_; }

bool TAGEvaluation::withinTime() {
    if (!timeSpent()) return true;
    if (!timeLogged_) {
        timeLogged_ = true;
        TAGLog::error("Evaluation ran past its budget of " + std::to_string(budget_.nanos / 1'000'000) +
                      " ms; the rules not yet decided do not pass and the tags not yet run are dropped.");
    }
    return false;
}
