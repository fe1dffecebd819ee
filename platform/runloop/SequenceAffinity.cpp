#include "platform/runloop/SequenceAffinity.h"

#ifndef NDEBUG

#include "platform/runloop/CurrentThread.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void SequenceAffinity::assertOnSequence(const char* object, const char* method) const {
    if (checker_.isValid())
        return;
    std::fprintf(stderr, "%s::%s called on %s but %s belongs to %s\n", object, method,
                 describeCallingThread().c_str(), object, checker_.describeOwner().c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace platform

#endif
