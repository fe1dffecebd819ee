#pragma once
// What a timer or a file-descriptor source keeps for the run loop it is
// scheduled on (its modes, whether it is queued or inside its callback) is
// guarded by that loop's lock, not by a lock of its own: the loop changes it
// together with its own lists. The analysis follows a lock within one object
// only, so that state sits in one member WT_GUARDED_BY an OwnerLock, which
// stands for the owner's lock and is never taken: the loop reaches the
// state through RunLoop::stateOf, which requires the loop's lock, and any
// other reach for it fails to build.

#include "platform/foundation/ThreadSafety.h"

namespace platform {

class WT_CAPABILITY("mutex") OwnerLock {};

} // namespace platform
