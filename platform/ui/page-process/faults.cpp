// The page process with a fault planted once the page is read, for the
// suites:
//   hang              never answers
//   hang-unalarmed    never answers, with its own deadline's signal blocked
//   abort             crashes
//   read-file         opens a file to read: refused, or it crashes
//   write-file=PATH   makes the file at PATH
//   socket            makes a socket
//   process           starts a process
//   signal-parent     asks whether it may signal the program that started it
// Past the ones the process may not have, it crashes, so a page shows only
// when the fault was refused, and a fault that was let through reads as a
// crash, never as the filter's end.

#include "SanitizerOptions.h"
#include "platform/ui/detail/PagePainter.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::string_view kWriteFile = "write-file=";

void hang(bool alarmed) {
    if (!alarmed) {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        sigprocmask(SIG_BLOCK, &alarm, nullptr);
    }
    for (;;) pause();
}

// True when the process had what it asked for.
bool escaped(std::string_view fault) {
    if (fault == "read-file") return open("/proc/self/status", O_RDONLY | O_CLOEXEC) >= 0;
    if (fault.starts_with(kWriteFile))
        return open(std::string(fault.substr(kWriteFile.size())).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) >= 0;
    if (fault == "socket") return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) >= 0;
    if (fault == "process") {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        return child > 0;
    }
    if (fault == "signal-parent") return kill(getppid(), 0) == 0;
    return false;
}

void plant(std::string_view fault) {
    if (fault == "hang" || fault == "hang-unalarmed") hang(fault == "hang");
    if (fault == "abort" || escaped(fault)) std::abort();
}

} // namespace

int main(int argc, char** argv) { return platform::ui::detail::pageProcessMain(argc, argv, plant); }
