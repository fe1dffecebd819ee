#include "platform/foundation/OneThreadChecker.h"

#if WT_SEQUENCE_CHECKS

#include "platform/foundation/CurrentThread.h"
#include "platform/foundation/ThreadCheckAbort.h"

namespace platform {

void OneThreadChecker::assertOnOwner(const char* object, const char* method) const {
    const pid_t caller = currentThreadId();
    pid_t owner = 0;
    // Binding and checking are one step: two first users racing cannot both win.
    if (owner_.compare_exchange_strong(owner, caller, std::memory_order_acq_rel) || owner == caller)
        return;
    abortThreadCheck(object, method, "belongs to", describeThread(owner));
}

} // namespace platform

#endif
