#pragma once
// Groups layer changes. A layer that belongs to no view animates a change of
// its geometry, opacity, colours or stroke by itself (an implicit animation of
// animationDuration seconds) when it is in a layer tree, unless the innermost
// open transaction disables actions. Layers of views never animate by
// themselves: views animate through View::animate. Main thread only.

#include <functional>

namespace platform::ui {

class Transaction {
public:
    static constexpr double kDefaultDuration = 0.25;

    static void begin();
    // Closes the innermost transaction; its completion runs once the implicit
    // animations it started have stopped (at once when there are none).
    static void commit();
    static bool disableActions();
    static void setDisableActions(bool disable);
    static double animationDuration();
    static void setAnimationDuration(double seconds);
    static void setCompletion(std::function<void()> completion);

    // Runs `changes` in a transaction with actions disabled.
    static void withoutActions(const std::function<void()>& changes) {
        begin();
        setDisableActions(true);
        changes();
        commit();
    }
};

} // namespace platform::ui
