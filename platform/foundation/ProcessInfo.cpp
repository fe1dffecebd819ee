#include "platform/foundation/ProcessInfo.h"

#include "platform/foundation/UUID.h"

#include <sys/utsname.h>
#include <unistd.h>

namespace platform {
namespace {

utsname systemName() {
    utsname name{};
    ::uname(&name);
    return name;
}

} // namespace

std::string ProcessInfo::processName() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "process";
    const std::string full(path, size_t(n));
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
