#pragma once
// One owner process per file: an exclusive advisory lock (flock) on a lock
// file, held for as long as any holder in this process keeps its handle.
//
// The lock belongs to the process, not to a handle: a second acquire of the
// same path in the process that owns it shares the one lock (a store opened
// twice by one process is still one owner), while another process that asks
// is refused at once (never waits) and told which process holds it. The lock
// ends with the last handle, or with the process however it ends (a kill
// included): the kernel lets go of it, so a stale lock file never keeps a
// later start out. The lock file is never deleted: a new file in its place
// would be a second lock.
//
// A lock file that cannot be made (a read-only directory) is opened for
// reading when it exists: a read-only home still has its lock. Only a
// directory that takes no new file and holds none leaves the path without a
// lock (Unavailable). Anything at the path that is no plain file (a
// directory, a symbolic link, a FIFO, a device, a socket) or a file that can
// be neither read nor written is refused, never followed nor waited on (the
// path is opened without blocking), and the reason says what is there and
// that it must be removed. The refused is told the owner's process as the
// kernel knows it (the file's lock), not a number some earlier owner wrote.

#include <memory>
#include <string>
#include <sys/types.h>

namespace platform {

class FileOwnerLock {
public:
    enum class Outcome {
        Owned,        // this process owns the file (now or already)
        HeldElsewhere,// another process owns it
        Unavailable,  // no lock file can be made there (a read-only directory) and none is there
        Refused,      // something that is no lock file is at the path (see above)
    };
    struct Result {
        Outcome outcome = Outcome::Unavailable;
        std::shared_ptr<FileOwnerLock> lock; // set when Owned
        pid_t holder = 0;                    // the owner when HeldElsewhere, if it said (0 otherwise)
        std::string reason;                  // why, when not Owned
    };

    // Takes the lock on `path` (made 0600 when missing). With `recordHolder`
    // the owner writes its process id into the file for the refused to name;
    // without it the file's bytes are left alone (a lock on a data file).
    static Result acquire(const std::string& path, bool recordHolder = true);

    ~FileOwnerLock();
    FileOwnerLock(const FileOwnerLock&) = delete;
    FileOwnerLock& operator=(const FileOwnerLock&) = delete;

    const std::string& path() const { return path_; }

private:
    FileOwnerLock(std::string path, std::string key) : path_(std::move(path)), key_(std::move(key)) {}

    const std::string path_;
    const std::string key_;
};

} // namespace platform
