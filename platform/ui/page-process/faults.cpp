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
//   hang-band=N       never answers its Nth band: asleep, not stopped, with
//                     its own deadline's signal blocked
//   busy-after-layout=MS  keeps busy MS milliseconds of wall-clock time once
//                     it has answered its first layout, before it reads on
//                     (busy, not asleep: asleep with a question owed, it
//                     would be ended as standing still)
// Instead of its answer to the page's read, it sends one it made up and
// then never answers again:
//   read-links=N      N links
//   read-attributes=N N attributes
//   read-value-bytes=N  attributes of 1,024-byte values, N bytes of them together
//   read-text=N       a text of N bytes
//   read-link-bytes=N a link of N bytes
//   read-name-bytes=N an attribute whose name is N bytes

#include "SanitizerOptions.h"
#include "platform/ui/detail/PagePainter.h"
#include "platform/ui/detail/PageWire.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using platform::ui::detail::PageMessage;
using platform::ui::detail::PageWriter;

constexpr int kSocket = 3; // where the view hands the process its end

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

// A page read made up to the fault's count: links, attributes, their
// values' bytes, the text, or the bytes of one link or attribute name.
std::string madeUpRead(std::string_view fault) {
    unsigned count = 0;
    PageWriter out;
    out.text(argumentOf(fault, "read-text", count) ? std::string(count, 't') : "made up");
    const unsigned links = argumentOf(fault, "read-links", count) ? count : 1;
    const std::string onlyLink = argumentOf(fault, "read-link-bytes", count) ? "/" + std::string(count - 1, 'l') : "";
    out.number(links);
    for (unsigned i = 0; i < links; ++i) out.text(onlyLink.empty() ? "/link" + std::to_string(i) : onlyLink);
    if (argumentOf(fault, "read-value-bytes", count)) {
        const unsigned values = (count + 1023) / 1024;
        out.number(values);
        for (unsigned i = 0; i < values; ++i)
            out.text("applink").number(i).text("href").text(std::string(std::min(1024u, count - i * 1024), 'v'));
    } else {
        const unsigned attributes = argumentOf(fault, "read-attributes", count) ? count : 1;
        const std::string name = argumentOf(fault, "read-name-bytes", count) ? std::string(count, 'n') : "href";
        out.number(attributes);
        for (unsigned i = 0; i < attributes; ++i) out.text("applink").number(i).text(name).text("/app");
    }
    return out.frame(PageMessage::PageRead);
}

bool madeUp(std::string_view fault) {
    return fault.starts_with("read-links=") || fault.starts_with("read-attributes=") ||
           fault.starts_with("read-value-bytes=") || fault.starts_with("read-text=") ||
           fault.starts_with("read-link-bytes=") || fault.starts_with("read-name-bytes=");
}

void plant(std::string_view fault, PageMessage question, unsigned nth, bool answered) {
    unsigned value = 0;
    if (answered) {
        if (question == PageMessage::Layout && nth == 1 && argumentOf(fault, "busy-after-layout", value)) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(value);
            volatile unsigned long work = 0;
            while (std::chrono::steady_clock::now() < until) work = work + 1;
        }
        return;
    }
    if (question == PageMessage::Read && madeUp(fault)) {
        const std::string frame = madeUpRead(fault);
        for (size_t sent = 0; sent < frame.size();) {
            const ssize_t n = write(kSocket, frame.data() + sent, frame.size() - sent);
            if (n <= 0) std::abort();
            sent += size_t(n);
        }
        hang(false);
    }
    if (question == PageMessage::Page) {
        if (fault == "hang" || fault == "hang-unalarmed") hang(fault == "hang");
        if (fault == "abort" || escaped(fault)) std::abort();
    } else if (question == PageMessage::Layout && argumentOf(fault, "spin-layout", value) && nth == value) {
        for (;;) spin(1);
    } else if (question == PageMessage::Band && argumentOf(fault, "spin-band", value)) {
        spin(value / 1000.0);
    } else if (question == PageMessage::Band && argumentOf(fault, "abort-band", value) && nth == value) {
        std::abort();
    } else if (question == PageMessage::Band && argumentOf(fault, "hang-band", value) && nth == value) {
        hang(false);
    }
}

} // namespace

int main(int argc, char** argv) { return platform::ui::detail::pageProcessMain(argc, argv, plant); }
