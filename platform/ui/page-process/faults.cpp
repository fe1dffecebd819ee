// The page process with a fault planted, for the suites. Once the page is read:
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
// crash, never as the filter's end. Later on:
//   spin-layout=N     the Nth layout spends processor time until a limit ends it
//   spin-band=MS      each band spends MS milliseconds of processor time first
//   abort-band=N      crashes painting the Nth band

#include "SanitizerOptions.h"
#include "platform/ui/detail/PagePainter.h"

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using platform::ui::detail::PageMessage;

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

double processorSeconds() {
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// Spends `seconds` of the process's processor time, however busy the machine.
void spin(double seconds) {
    const double until = processorSeconds() + seconds;
    volatile unsigned long work = 0;
    while (processorSeconds() < until) work = work + 1;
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

// The number after `name=` in `fault`, if that is the fault.
bool argumentOf(std::string_view fault, std::string_view name, unsigned& value) {
    if (!fault.starts_with(name) || fault.size() <= name.size() || fault[name.size()] != '=') return false;
    const char* first = fault.data() + name.size() + 1;
    auto [at, error] = std::from_chars(first, fault.data() + fault.size(), value);
    return error == std::errc() && at == fault.data() + fault.size();
}

void plant(std::string_view fault, PageMessage question, unsigned nth) {
    unsigned value = 0;
    if (question == PageMessage::Page) {
        if (fault == "hang" || fault == "hang-unalarmed") hang(fault == "hang");
        if (fault == "abort" || escaped(fault)) std::abort();
    } else if (question == PageMessage::Layout && argumentOf(fault, "spin-layout", value) && nth == value) {
        for (;;) spin(1);
    } else if (question == PageMessage::Band && argumentOf(fault, "spin-band", value)) {
        spin(value / 1000.0);
    } else if (question == PageMessage::Band && argumentOf(fault, "abort-band", value) && nth == value) {
        std::abort();
    }
}

} // namespace

int main(int argc, char** argv) { return platform::ui::detail::pageProcessMain(argc, argv, plant); }
