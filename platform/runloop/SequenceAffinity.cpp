#include "platform/runloop/SequenceAffinity.h"

#if WT_SEQUENCE_CHECKS

#include "platform/foundation/CurrentThread.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace platform {
namespace {

[[noreturn]] void abortOffSequence(const char* object, const char* method, const std::string& owner) {
    std::fprintf(stderr, "%s::%s called on %s but %s belongs to %s\n", object, method,
                 describeCallingThread().c_str(), object, owner.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace

void SequenceAffinity::assertOnSequence(const char* object, const char* method) const {
    if (!checker_.isValid())
        abortOffSequence(object, method, checker_.describeOwner());
}

void assertOnMainThread(const char* object, const char* method) {
    if (!isInitialThread())
        abortOffSequence(object, method, describeThread(::getpid()));
}

} // namespace platform

#endif
