#include "vfx/utility/Assert.h"

#include "vfx/utility/Log.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace VFX::Utility {

void assertionFailure(const char* message, unsigned line)
{
    char text[4096] = {};
    std::snprintf(text, sizeof text, "%s (%u)", message, line);
    Detail::writeLine("VFX SDK assertion failure", text);
    std::raise(SIGINT);
    // SIGINT may be caught or ignored by the host; processing must not go on.
    std::abort();
}

} // namespace VFX::Utility
