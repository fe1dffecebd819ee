#include "platform/foundation/PrivateDatabaseFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kSideFileSuffixes[] = {"-journal", "-wal", "-shm"};

// Drops group and other bits from an existing file; a missing one is fine.
bool restrictToOwner(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT;
    if ((info.st_mode & 077) == 0)
        return true;
    return ::chmod(path.c_str(), info.st_mode & 0700) == 0;
}

} // namespace

bool preparePrivateDatabaseFile(const std::string& path) {
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0)
        return true;
    bool ok = true;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        // The umask may only take bits away; 0600 is what is asked for.
        ok = ::fchmod(fd, 0600) == 0;
        ::close(fd);
    } else if (errno != EEXIST) {
        return false;
    }
    ok = restrictToOwner(path) && ok;
    for (const char* suffix : kSideFileSuffixes)
        ok = restrictToOwner(path + suffix) && ok;
    return ok;
}

} // namespace platform
