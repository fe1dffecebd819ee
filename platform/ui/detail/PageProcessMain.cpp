// The page process's start: its arguments, the limits it puts on itself
// before it reads anything of the page, and the budget of each answer
// (detail/PagePainter.h).

#include "platform/ui/detail/PagePainter.h"
#include "platform/ui/detail/SyscallFilter.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform::ui::detail {

namespace {

struct Options {
    int socket = -1;
    pid_t parent = 0;
    unsigned answerCpuMs = 0;
    rlim_t lifetimeCpuSeconds = 0;
    rlim_t addressSpaceMiB = 0;
    unsigned deadlineMs = 0;
    size_t layoutPasses = 0;
    std::string fault;
};

template <typename Number>
bool parseNumber(const char* text, Number& out) {
    const char* end = text + std::strlen(text);
    auto [at, error] = std::from_chars(text, end, out);
    return error == std::errc() && at == end;
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const char* value = argv[i + 1];
        bool ok = true;
        if (name == "--socket") ok = parseNumber(value, options.socket);
        else if (name == "--parent") ok = parseNumber(value, options.parent);
        else if (name == "--answer-cpu-ms") ok = parseNumber(value, options.answerCpuMs);
        else if (name == "--lifetime-cpu-seconds") ok = parseNumber(value, options.lifetimeCpuSeconds);
        else if (name == "--address-space-mb") ok = parseNumber(value, options.addressSpaceMiB);
        else if (name == "--deadline-ms") ok = parseNumber(value, options.deadlineMs);
        else if (name == "--layout-passes") ok = parseNumber(value, options.layoutPasses);
        else if (name == "--fault") options.fault = value;
        else ok = false;
        if (!ok) return std::nullopt;
    }
    if (argc % 2 == 0 || options.socket < 0 || options.parent <= 0 || options.answerCpuMs == 0 ||
        options.lifetimeCpuSeconds == 0 || options.addressSpaceMiB == 0 || options.deadlineMs == 0 ||
        options.layoutPasses == 0)
        return std::nullopt;
    return options;
}

// The address space already taken (the program, its libraries and, under a
// sanitizer, its shadow reserve): the page's budget is on top of it.
rlim_t addressSpaceInUse() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    unsigned long pages = 0;
    const bool read = std::fscanf(statm, "%lu", &pages) == 1;
    std::fclose(statm);
    return read ? rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) : 0;
}

bool limit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit value{soft, hard};
    return setrlimit(resource, &value) == 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A sanitizer's report lists the program's modules the first time it needs
// them, in memory of its own: past the address-space limit, its report of
// memory refused would fail inside itself and wait on its own lock for ever.
// Listed once while memory can be had, the list is kept for the report.
// Asking which module holds this function lists them all and reads no
// debugging information: printing a stack here did the same, but read and
// decompressed the line tables of every module on it, a third of a page
// process's start in a sanitizer build.
void listModulesForReports() {
#if defined(__SANITIZE_ADDRESS__)
    char module[512];
    void* offset = nullptr;
    __sanitizer_get_module_and_offset_for_pc(reinterpret_cast<void*>(&listModulesForReports), module, sizeof module,
                                             &offset);
#endif
}

// Past these, the page is at the kernel's mercy: processor time past the
// lifetime backstop ends it with SIGXCPU (then SIGKILL a second later),
// memory refused ends it through the new handler, no descriptor, process,
// file byte or core can be had, and the syscall filter ends it for asking
// for any (detail/SyscallFilter.h).
bool lockDown(const Options& options) {
    const rlim_t inUse = addressSpaceInUse();
    // A sanitizer tells readable memory by writing it to a pipe of its own:
    // its builds leave room for that pipe.
    const int highest = std::max(options.socket, 2) + (kSanitized ? 2 : 0);
    const rlim_t addressSpace = inUse + options.addressSpaceMiB * 1024 * 1024;
    return inUse > 0 && limit(RLIMIT_AS, addressSpace, addressSpace) &&
           limit(RLIMIT_CPU, options.lifetimeCpuSeconds, options.lifetimeCpuSeconds + 1) &&
           limit(RLIMIT_NOFILE, rlim_t(highest) + 1, rlim_t(highest) + 1) && limit(RLIMIT_FSIZE, 0, 0) &&
           limit(RLIMIT_NPROC, 0, 0) && limit(RLIMIT_CORE, 0, 0) && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           confineSyscalls();
}

// Each answer may take so much of the process's processor time (a timer on
// its CPU clock, which ends it with SIGXCPU, the signal of its own processor
// limits) and so much wall-clock time (SIGALRM): both are armed as a question
// is taken up and disarmed once its answer is sent, so what the page cost
// before does not count against what it may cost now. The web view waits a
// little longer than the deadline before it ends the process itself.
class ProcessAnswerBudget final : public AnswerBudget {
public:
    ProcessAnswerBudget(unsigned cpuMs, unsigned deadlineMs) : cpuMs_(cpuMs), deadlineMs_(deadlineMs) {}
    ~ProcessAnswerBudget() override {
        if (made_) timer_delete(cpu_);
    }
    ProcessAnswerBudget(const ProcessAnswerBudget&) = delete;
    ProcessAnswerBudget& operator=(const ProcessAnswerBudget&) = delete;

    bool make() {
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGXCPU;
        made_ = timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &cpu_) == 0;
        return made_;
    }
    void begin() override { arm(cpuMs_, deadlineMs_); }
    void end() override { arm(0, 0); }

private:
    void arm(unsigned cpuMs, unsigned deadlineMs) {
        itimerspec cpu{};
        cpu.it_value.tv_sec = time_t(cpuMs / 1000);
        cpu.it_value.tv_nsec = long(cpuMs % 1000) * 1000000;
        timer_settime(cpu_, 0, &cpu, nullptr);
        itimerval wall{};
        wall.it_value.tv_sec = time_t(deadlineMs / 1000);
        wall.it_value.tv_usec = suseconds_t(deadlineMs % 1000) * 1000;
        setitimer(ITIMER_REAL, &wall, nullptr);
    }

    unsigned cpuMs_, deadlineMs_;
    timer_t cpu_{};
    bool made_ = false;
};

// Memory refused to the C libraries under the engine (fonts, shaping,
// drawing) is not an exception: they crash or abort on it. A crash while the
// process cannot map even a little more is memory refused, and ends it as
// such; any other is a crash, ended by its signal as it would have been.
// Sanitizer builds report their own crashes.
constexpr size_t kMemoryProbeBytes = 16u << 20;

void crashed(int signal) {
    void* probe = mmap(nullptr, kMemoryProbeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
    if (probe == MAP_FAILED) _exit(kPageExitTooLarge);
    munmap(probe, kMemoryProbeBytes);
    // Back to the default: the fault happens again, or abort raises its signal again.
    std::signal(signal, SIG_DFL);
}

void tellMemoryFromCrashes() {
    if (kSanitized) return;
    for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGTRAP}) std::signal(signal, crashed);
}

} // namespace

int pageProcessMain(int argc, char** argv, const PageFault& fault) {
    const auto options = parseOptions(argc, argv);
    if (!options || (!options->fault.empty() && !fault)) return kPageExitBadArguments;
    // Dies with the program that started it, even one already gone.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != options->parent) return kPageExitBadArguments;
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGALRM, SIG_DFL);
    std::signal(SIGXCPU, SIG_DFL);
    warmUpPageEngine();
    listModulesForReports();
    ProcessAnswerBudget budget(options->answerCpuMs, options->deadlineMs);
    if (!budget.make() || !lockDown(*options)) return kPageExitLimitsRefused;
    std::set_new_handler(pageOutOfMemory);
    tellMemoryFromCrashes();
    paintPages(options->socket, budget, options->layoutPasses, fault, options->fault);
    // Straight out: nothing of the page is worth tearing down.
    _exit(0);
}

} // namespace platform::ui::detail
