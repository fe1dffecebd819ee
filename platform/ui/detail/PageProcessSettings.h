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
    // The processor time one answer (a layout, a band, a picture read) may
    // take: what a page costs is measured here, whatever else the machine
    // does. A plain article of 745 KB takes about 2 s to lay out, one of 1.5
    // MB about 4 s: ordinary long articles are laid out within it.
    double cpuSeconds = 8;
    // The process's whole life, a backstop far past any one answer (at least
    // two answers' budgets): the view hands the page to a fresh process
    // before an answer could reach it.
    double lifetimeCpuSeconds = 60;
    size_t addressSpaceMiB = 1024;
    // Each answer's wall-clock time, a backstop for a process that stopped
    // (ten times its processor budget, so that a busy machine alone never
    // refuses a page): the process ends itself past it, and the view ends
    // the process graceSeconds later if it has not (one that stopped its clock).
    double deadlineSeconds = 80;
    double graceSeconds = 0.25;
    // The layout passes one page may take (WebView::kMaximumLayoutPasses;
    // the process counts them by laying the page out, so a suite meets the
    // bound at a count it can afford).
    size_t layoutPasses = 8000000;
    std::string fault; // handed on as --fault
    // The backstop as the process gets it: room for at least two answers at their budget.
    double lifetimeBackstopSeconds() const { return lifetimeCpuSeconds > 2 * cpuSeconds ? lifetimeCpuSeconds : 2 * cpuSeconds; }
    bool operator==(const PageProcessSettings&) const = default;
};
PageProcessSettings& pageProcessSettings();

// The program: $WT_PAGE_PROCESS, else beside the running program, else where
// the installed package that the program was built against has it, else
// where this build made it, else where the package installs it. Empty when
// none is there.
std::string pageProcessProgram();

// Page processes started and not yet reaped: how many, and their ids.
size_t livePageProcesses();
std::set<pid_t> livePageProcessIds();
// What page processes were asked and handed since the program began: the
// suites count the layouts a page costs.
struct PageProcessCounts {
    size_t layoutsAsked = 0, layoutsAnswered = 0, picturesHandedOn = 0;
};
PageProcessCounts pageProcessCounts();

} // namespace platform::ui::detail
