#pragma once
// The page process's side of a web view: a program of its own (the
// walkie-page-process program) reads one page from the socket it is handed,
// lays it out and paints it in bands, and answers with what the screen needs
// (detail/PageWire.h). It puts hard limits on itself before it reads
// anything of the page: processor seconds, address space, a wall-clock
// deadline for each answer, no new files, sockets or processes (a syscall
// filter ends it for asking), no file written, no core; it dies with the
// program that started it. Memory it cannot have ends it with kExitTooLarge.

#include <functional>
#include <string_view>

namespace platform::ui::detail {

inline constexpr int kPageExitTooLarge = 3;
inline constexpr int kPageExitBadArguments = 4;
inline constexpr int kPageExitLimitsRefused = 5;

// Called once the page has been read, with the --fault the program was
// given: the test program plants its faults there. Without one, a --fault
// is refused.
using PageFault = std::function<void(std::string_view fault)>;

// The program's whole work; its exit status. Arguments:
//   --socket FD --parent PID --cpu-seconds N --address-space-mb N --deadline-ms N [--fault NAME]
int pageProcessMain(int argc, char** argv, const PageFault& fault);

} // namespace platform::ui::detail
