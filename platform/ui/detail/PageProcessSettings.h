#pragma once
// How a web view's page processes are started (detail/PageProcess.h), and
// how many are about: what a program or a suite may set or watch without the
// drawing headers, beside the web views that use them.

#include <cstddef>
#include <string>

namespace platform::ui::detail {

// How page processes are started: the program and the limits each runs
// under. The suites lower the limits and plant faults.
struct PageProcessSettings {
    std::string program; // empty: found (pageProcessProgram())
    double cpuSeconds = 3;
    size_t addressSpaceMiB = 1024;
    double deadlineSeconds = 1.5; // for each answer
    std::string fault;            // handed on as --fault
};
PageProcessSettings& pageProcessSettings();

// The program: $WT_PAGE_PROCESS, else beside the running program, else where
// this build made it, else where the package installs it. Empty when none is there.
std::string pageProcessProgram();

// Page processes started and not yet reaped.
size_t livePageProcesses();

} // namespace platform::ui::detail
