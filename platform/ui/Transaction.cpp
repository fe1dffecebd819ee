/*
 * Keeps a stack of open transactions whose settings are read and changed at the top. Each has a
 * shared record of its running animations, which outlives the stack entry because the animations'
 * callbacks hold it. The completion runs when the transaction is committed and its count is zero,
 * whichever comes last.
 */
#include "platform/ui/Transaction.h"

#include "platform/runloop/SequenceAffinity.h"
#include "platform/ui/detail/TransactionState.h"

#include <memory>
#include <vector>

namespace platform::ui {

namespace {
struct Pending {
    int animations = 0;
    bool committed = false;
    std::function<void()> completion;
    void finishIfDone() {
        if (committed && animations == 0 && completion) {
            // Moved out and cleared before the call, so re-entering here cannot run it twice.
            auto done = std::move(completion);
            completion = nullptr;
            done();
        }
    }
};
struct Open {
    bool disableActions = false;
    double duration = Transaction::kDefaultDuration;
    std::shared_ptr<Pending> pending = std::make_shared<Pending>();
};
std::vector<Open>& stack() {
    static std::vector<Open> open;
    return open;
}
} // namespace

void Transaction::begin() {
    WT_ASSERT_ON_MAIN_THREAD("Transaction");
    Open next;
    // A nested transaction inherits the settings but gets its own record, so the outer completion
    // does not wait for inner animations.
    if (!stack().empty()) {
        next.disableActions = stack().back().disableActions;
        next.duration = stack().back().duration;
    }
    stack().push_back(next);
}

void Transaction::commit() {
    WT_ASSERT_ON_MAIN_THREAD("Transaction");
    if (stack().empty()) return;
    // Held past the pop, which destroys the entry; the completion may then open transactions on a
    // consistent stack.
    auto pending = stack().back().pending;
    stack().pop_back();
    pending->committed = true;
    pending->finishIfDone();
}

bool Transaction::disableActions() {
    WT_ASSERT_ON_MAIN_THREAD("Transaction");
    return !stack().empty() && stack().back().disableActions;
}
void Transaction::setDisableActions(bool disable) {
    WT_ASSERT_ON_MAIN_THREAD("Transaction");
    // Outside a transaction the setters do nothing.
    if (!stack().empty()) stack().back().disableActions = disable;
}
double Transaction::animationDuration() {
    WT_ASSERT_ON_MAIN_THREAD("Transaction");
    return stack().empty() ? kDefaultDuration : stack().back().duration;
}
void Transaction::setAnimationDuration(double seconds) {
    WT_ASSERT_ON_MAIN_THREAD("Transaction");
    if (!stack().empty()) stack().back().duration = seconds;
}
void Transaction::setCompletion(std::function<void()> completion) {
    WT_ASSERT_ON_MAIN_THREAD("Transaction");
    if (!stack().empty()) stack().back().pending->completion = std::move(completion);
}

void detail::TransactionState::attach(Animation& animation) {
    WT_ASSERT_ON_MAIN_THREAD("TransactionState");
    if (stack().empty()) return;
    auto pending = stack().back().pending;
    ++pending->animations;
    // Takes over the animation's completion slot. The flag is ignored, so an interrupted animation
    // counts as done too.
    animation.completion = [pending](bool) {
        --pending->animations;
        pending->finishIfDone();
    };
}

} // namespace platform::ui
