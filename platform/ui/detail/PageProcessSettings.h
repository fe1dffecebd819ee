#pragma once
// How a web view's page processes are started (detail/PageProcess.h), and
// how many are about: what a program or a suite may set or watch without the
// drawing headers, beside the web views that use them.

#include <cstddef>
#include <set>
#include <string>
#include <sys/types.h>

namespace platform::ui::detail {

// How page processes are started: the program and the limits each runs
// under. The suites lower the limits and plant faults.
struct PageProcessSettings {
    std::string program; // empty: found (pageProcessProgram())
    double cpuSeconds = 3;
    size_t addressSpaceMiB = 1024;
    // Each answer's: the process ends itself past it, and the view ends the
    // process graceSeconds later if it has not (one that stopped its clock).
    double deadlineSeconds = 1.5;
    double graceSeconds = 0.25;
    std::string fault; // handed on as --fault
    bool operator==(const PageProcessSettings&) const = default;
};
PageProcessSettings& pageProcessSettings();

// The program: $WT_PAGE_PROCESS, else beside the running program, else where
// this build made it, else where the package installs it. Empty when none is there.
std::string pageProcessProgram();

// Page processes started and not yet reaped: how many, and their ids.
size_t livePageProcesses();
std::set<pid_t> livePageProcessIds();

} // namespace platform::ui::detail
