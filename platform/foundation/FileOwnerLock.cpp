#include "platform/foundation/FileOwnerLock.h"

#include "platform/foundation/Mutex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

// The locks this process owns, by the lock file's canonical path, with their
// holders' count: a second flock on another descriptor of the same file would
// refuse the process itself.
struct OwnedLock {
    int fd;
    size_t holders;
};
struct OwnedLocks {
    platform::Mutex mutex;
    std::map<std::string, OwnedLock> owned WT_GUARDED_BY(mutex);
};

OwnedLocks& ownedLocks() {
    static auto* shared = new OwnedLocks();
    return *shared;
}

// The same file under every spelling of its path (the file itself may not exist yet).
std::string lockKeyOf(const std::string& path) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path : canonical.string();
}

// The process holding the flock on the file of `fd`, as the kernel lists it (0 when it cannot tell).
pid_t flockHolderOf(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return 0;
    FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return 0;
    char line[256];
    pid_t holder = 0;
    while (holder == 0 && std::fgets(line, sizeof line, locks)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" and holds nothing.
        char kind[16] = {}, mode[16] = {}, access[16] = {};
        long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::strstr(line, "->") ||
            std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid, &major, &minor, &inode) != 7)
            continue;
        if (std::strcmp(kind, "FLOCK") == 0 && pid > 0 && inode == status.st_ino && major == ::major(status.st_dev) &&
            minor == ::minor(status.st_dev))
            holder = pid_t(pid);
    }
    std::fclose(locks);
    return holder;
}

pid_t holderRecordedIn(int fd) {
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return pid > 0 && end != text ? pid_t(pid) : 0;
}

// Best effort: a full disk still lets the lock be owned, the refused just cannot name its owner.
bool recordHolderIn(int fd) {
    const std::string text = std::to_string(::getpid()) + "\n";
    return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size());
}

// What is at `path` when it is no lock file, for the reason of a refusal.
std::string whatIsAt(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return "something that cannot be opened";
    switch (status.st_mode & S_IFMT) {
    case S_IFDIR: return "a directory";
    case S_IFLNK: return "a symbolic link";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR:
    case S_IFBLK: return "a device";
    case S_IFSOCK: return "a socket";
    default: return "a file this user can neither read nor write";
    }
}

// Whether an open's failure comes from what is at the path (a link, a
// directory, a FIFO, a file this user may not open), so that removing it
// helps; descriptors run out or a missing directory say nothing of it.
bool saysWhatIsAt(int openError) {
    return openError == 0 || openError == ELOOP || openError == EISDIR || openError == ENXIO ||
           openError == EACCES || openError == EPERM || openError == ETXTBSY || openError == ENOENT;
}

std::string refusal(const std::string& path) {
    return "the lock file " + path + " is " + whatIsAt(path) + ", not a lock file: refused, left as it is; remove it to start";
}

} // namespace

FileOwnerLock::Result FileOwnerLock::acquire(const std::string& path, bool recordHolderPid) {
    Result result;
    const std::string key = lockKeyOf(path);
    OwnedLocks& shared = ownedLocks();
    platform::MutexLock guard(shared.mutex);
    if (auto found = shared.owned.find(key); found != shared.owned.end()) {
        ++found->second.holders;
        result.outcome = Outcome::Owned;
        result.lock.reset(new FileOwnerLock(path, key));
        return result;
    }
    // Never blocks: a FIFO at the path is opened (and refused below) without waiting for a writer.
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    bool writable = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
    int openError = fd < 0 ? errno : 0;
    if (fd < 0 && (errno == EROFS || errno == EACCES)) {
        writable = false;
        fd = ::open(path.c_str(), O_RDONLY | kFlags);
        openError = fd < 0 ? errno : 0;
        // Nothing there, and nothing can be made: the one case without a lock (a read-only directory).
        if (fd < 0 && errno == ENOENT) {
            result.reason = "cannot make the lock file " + path + ": the directory is read-only";
            return result;
        }
    }
    struct stat status {};
    if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        result.outcome = Outcome::Refused;
        result.reason = saysWhatIsAt(openError) ? refusal(path)
                                                : "cannot open the lock file " + path + ": " + std::strerror(openError) +
                                                      "; refused";
        return result;
    }
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int code = errno;
        // The kernel's word first; a number in the file only where its owner could have written it
        // (a read-only file keeps what some earlier, long gone, owner wrote).
        result.holder = flockHolderOf(fd);
        if (result.holder == 0 && writable && recordHolderPid)
            result.holder = holderRecordedIn(fd);
        ::close(fd);
        if (code == EWOULDBLOCK) {
            result.outcome = Outcome::HeldElsewhere;
            result.reason = "in use by " + (result.holder ? "process " + std::to_string(result.holder)
                                                          : std::string("another process"));
        } else {
            result.reason = "cannot lock " + path + ": " + std::strerror(code);
        }
        return result;
    }
    if (writable && recordHolderPid)
        recordHolderIn(fd);
    result.outcome = Outcome::Owned;
    shared.owned[key] = OwnedLock{fd, 1};
    result.lock.reset(new FileOwnerLock(path, key));
    return result;
}

FileOwnerLock::~FileOwnerLock() {
    OwnedLocks& shared = ownedLocks();
    platform::MutexLock guard(shared.mutex);
    const auto found = shared.owned.find(key_);
    if (found == shared.owned.end() || --found->second.holders > 0)
        return;
    // Closing the descriptor lets go of the lock.
    ::close(found->second.fd);
    shared.owned.erase(found);
}

} // namespace platform
