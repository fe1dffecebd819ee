/*
 * Answers each question by asking the system anew, with nothing cached. The process name is cut
 * from the executable's path, and the system, machine and host names come from one uname call
 * each.
 */
#include "platform/foundation/ProcessInfo.h"

#include "platform/foundation/UUID.h"

#include <sys/utsname.h>
#include <unistd.h>

namespace platform {
namespace {

utsname systemName() {
    // Zeroed first, so a failed call yields empty strings.
    utsname name{};
    ::uname(&name);
    return name;
}

} // namespace

std::string ProcessInfo::executablePath() {
    char path[4096];
    // The link's text comes back without a terminator, so the string is built from the returned
    // length.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n <= 0 ? std::string() : std::string(path, size_t(n));
}

std::string ProcessInfo::processName() {
    const std::string full = executablePath();
    if (full.empty())
        return "process";
    // Without a slash, rfind gives npos, and adding 1 wraps to 0, keeping the whole text.
    return full.substr(full.rfind('/') + 1);
}

int ProcessInfo::processIdentifier() {
    return int(::getpid());
}

std::string ProcessInfo::globallyUniqueString() {
    return UUID().string();
}

std::string ProcessInfo::operatingSystemVersion() {
    return systemName().release;
}

std::string ProcessInfo::machineModel() {
    return systemName().machine;
}

std::string ProcessInfo::hostName() {
    return systemName().nodename;
}

} // namespace platform
