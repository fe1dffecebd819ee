#pragma once
// Facts about the running process and machine.

#include <string>

namespace platform {

class ProcessInfo {
public:
    // The executable's full path; empty when the system cannot tell.
    static std::string executablePath();
    // The executable's file name.
    static std::string processName();
    static int processIdentifier();
    // A string unique across processes and time (a fresh UUID).
    static std::string globallyUniqueString();
    // The kernel release ("6.1.0-18-amd64").
    static std::string operatingSystemVersion();
    // The machine's hardware name ("x86_64"), standing in for a device model.
    static std::string machineModel();
    static std::string hostName();
};

} // namespace platform
