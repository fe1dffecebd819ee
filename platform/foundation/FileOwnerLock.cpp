#include "platform/foundation/FileOwnerLock.h"

#include "platform/foundation/Mutex.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/file.h>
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
    bool writable = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && (errno == EROFS || errno == EACCES)) {
        writable = false;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        result.link = errno == ELOOP;
        result.reason = result.link ? "the lock file " + path + " is a symbolic link: refused, left as it is"
                                    : "cannot open the lock file " + path + ": " + std::strerror(errno);
        return result;
    }
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int code = errno;
        result.holder = recordHolderPid ? holderRecordedIn(fd) : 0;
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
