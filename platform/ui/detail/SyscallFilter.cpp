#include "platform/ui/detail/SyscallFilter.h"

#include <seccomp.h>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace platform::ui::detail {

namespace {

constexpr uint32_t kEnd = SCMP_ACT_KILL_PROCESS;

struct Rule {
    int syscall;
    uint32_t action;
    std::optional<scmp_arg_cmp> argument; // none: every call
};

// Calls that make or change something outside the process, or reach another
// process: none has a use once the page is read.
constexpr int kEnding[] = {
    // sockets and connections
    SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen),
    SCMP_SYS(accept), SCMP_SYS(accept4),
    // programs and processes
    SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(ptrace),
    SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(process_madvise), SCMP_SYS(kcmp),
    SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_getfd), SCMP_SYS(pidfd_send_signal), SCMP_SYS(move_pages),
    SCMP_SYS(migrate_pages), SCMP_SYS(tkill),
    // files: made, linked, renamed, removed, resized, their modes, owners, times and attributes
    SCMP_SYS(creat), SCMP_SYS(memfd_create), SCMP_SYS(mknod), SCMP_SYS(mknodat), SCMP_SYS(link),
    SCMP_SYS(linkat), SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(unlink), SCMP_SYS(unlinkat),
    SCMP_SYS(rename), SCMP_SYS(renameat), SCMP_SYS(renameat2), SCMP_SYS(mkdir), SCMP_SYS(mkdirat),
    SCMP_SYS(rmdir), SCMP_SYS(truncate), SCMP_SYS(ftruncate), SCMP_SYS(fallocate), SCMP_SYS(chmod),
    SCMP_SYS(fchmod), SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(fchown), SCMP_SYS(lchown),
    SCMP_SYS(fchownat), SCMP_SYS(utime), SCMP_SYS(utimes), SCMP_SYS(utimensat), SCMP_SYS(futimesat),
    SCMP_SYS(setxattr), SCMP_SYS(lsetxattr), SCMP_SYS(fsetxattr), SCMP_SYS(removexattr),
    SCMP_SYS(lremovexattr), SCMP_SYS(fremovexattr), SCMP_SYS(flock), SCMP_SYS(open_by_handle_at),
    SCMP_SYS(name_to_handle_at),
    // the system and its name spaces
    SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(chroot), SCMP_SYS(pivot_root), SCMP_SYS(setns),
    SCMP_SYS(unshare), SCMP_SYS(io_uring_setup), SCMP_SYS(bpf), SCMP_SYS(perf_event_open),
    SCMP_SYS(userfaultfd), SCMP_SYS(fanotify_init), SCMP_SYS(inotify_init), SCMP_SYS(inotify_init1),
    SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key),
};

// Flags of an open that writes, makes or cuts a file: each alone ends the process.
constexpr int kWritingOpenFlags[] = {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND};
constexpr scmp_datum_t kAnyWritingFlag = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;

std::vector<Rule> rules() {
    const auto self = scmp_datum_t(getpid());
    std::vector<Rule> all;
    for (int call : kEnding) all.push_back({call, kEnd, std::nullopt});
    // Opens: one that writes ends the process, one that reads is refused.
    for (const auto& [call, flagsArgument] : {std::pair{SCMP_SYS(open), 1u}, std::pair{SCMP_SYS(openat), 2u}}) {
        for (int flag : kWritingOpenFlags)
            all.push_back({call, kEnd, scmp_arg_cmp{flagsArgument, SCMP_CMP_MASKED_EQ, scmp_datum_t(flag), scmp_datum_t(flag)}});
        all.push_back({call, SCMP_ACT_ERRNO(EACCES), scmp_arg_cmp{flagsArgument, SCMP_CMP_MASKED_EQ, kAnyWritingFlag, 0}});
    }
    // Its flags are out of reach of the filter: the C library falls back on open or openat.
    all.push_back({SCMP_SYS(openat2), SCMP_ACT_ERRNO(ENOSYS), std::nullopt});
    // A thread may be started, a process may not; clone3's flags are out of
    // reach too, and the C library falls back on clone when it is missing.
    all.push_back({SCMP_SYS(clone), kEnd, scmp_arg_cmp{0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0}});
    all.push_back({SCMP_SYS(clone3), SCMP_ACT_ERRNO(ENOSYS), std::nullopt});
    // Signals to itself only (abort, the sanitizers); limits of itself only.
    for (int call : {SCMP_SYS(kill), SCMP_SYS(tgkill), SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo)})
        all.push_back({call, kEnd, scmp_arg_cmp{0, SCMP_CMP_NE, self, 0}});
    all.push_back({SCMP_SYS(prlimit64), kEnd, scmp_arg_cmp{0, SCMP_CMP_NE, 0, 0}});
    // No keys typed into the terminal its diagnostics may go to.
    for (unsigned long request : {TIOCSTI, TIOCLINUX})
        all.push_back({SCMP_SYS(ioctl), kEnd, scmp_arg_cmp{1, SCMP_CMP_MASKED_EQ, 0xffffffffu, scmp_datum_t(request)}});
    return all;
}

} // namespace

bool confineSyscalls() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) return false;
    bool built = seccomp_attr_set(filter, SCMP_FLTATR_CTL_NNP, 1) == 0 &&
                 seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
    for (const Rule& rule : rules()) {
        if (!built) break;
        // A call this machine does not have cannot be made on it.
        if (rule.syscall < 0) continue;
        built = (rule.argument ? seccomp_rule_add(filter, rule.action, rule.syscall, 1, *rule.argument)
                               : seccomp_rule_add(filter, rule.action, rule.syscall, 0)) == 0;
    }
    // Calls of another architecture's numbering (int 0x80 on x86-64) end the process too.
    built = built && seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, kEnd) == 0 && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return built;
}

} // namespace platform::ui::detail
