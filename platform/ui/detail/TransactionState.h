#pragma once
// The open transactions (main thread only).

#include "platform/ui/Animation.h"

namespace platform::ui::detail {

struct TransactionState {
    // Makes the innermost open transaction wait for the animation's stop.
    static void attach(Animation& animation);
};

} // namespace platform::ui::detail
