#include "platform/runloop/SequenceAffinity.h"

#if WT_SEQUENCE_CHECKS

#include "platform/foundation/CurrentThread.h"
#include "platform/foundation/ThreadCheckAbort.h"

#include <unistd.h>

namespace platform {

void SequenceAffinity::assertOnSequence(const char* object, const char* method) const {
    if (!checker_.isValid())
        abortThreadCheck(object, method, "belongs to", checker_.describeOwner());
}

void assertOnMainThread(const char* object, const char* method) {
    if (!isInitialThread())
        abortThreadCheck(object, method, "belongs to", describeThread(::getpid()));
}

} // namespace platform

#endif
