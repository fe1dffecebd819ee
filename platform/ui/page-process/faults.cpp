// The page process with a fault planted once the page is read, for the
// suites: "hang" never answers, "abort" crashes, "escape" tries to open a
// file, a socket and a process past its limits and crashes when any of them
// is had (so the page shows only when none is; a sanitizer build tries the
// process alone).

#include "SanitizerOptions.h"
#include "platform/ui/detail/PagePainter.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool escapes() {
    // A sanitizer build leaves room for the sanitizer's own pipe, which a file or a socket could take.
#if defined(__SANITIZE_ADDRESS__)
    const int file = -1, sock = -1;
#else
    const int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
    // The process count holds no one with the administrator's rights.
    const pid_t child = geteuid() == 0 ? -1 : fork();
    if (child == 0) _exit(0);
    return file >= 0 || sock >= 0 || child > 0;
}

void plant(std::string_view fault) {
    if (fault == "hang")
        for (;;) pause();
    if (fault == "abort") std::abort();
    if (fault == "escape" && escapes()) std::abort();
}

} // namespace

int main(int argc, char** argv) { return platform::ui::detail::pageProcessMain(argc, argv, plant); }
