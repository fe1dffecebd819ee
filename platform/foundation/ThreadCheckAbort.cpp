/*
 * Reports a failed thread check on stderr and ends the process.
 */
#include "platform/foundation/ThreadCheckAbort.h"

#include "platform/foundation/CurrentThread.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void abortThreadCheck(const char* object, const char* method, const char* relation,
                      const std::string& other) {
    std::fprintf(stderr, "%s::%s called on %s but %s %s %s\n", object, method,
                 describeCallingThread().c_str(), object, relation, other.c_str());
    // Flushed by hand because abort() need not write out buffered streams.
    std::fflush(stderr);
    std::abort();
}

} // namespace platform
