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
// reading when it exists; a symbolic link in its place is refused.

#include <memory>
#include <string>
#include <sys/types.h>

namespace platform {

class FileOwnerLock {
public:
    enum class Outcome {
        Owned,        // this process owns the file (now or already)
        HeldElsewhere,// another process owns it
        Unavailable,  // the lock file can be neither made nor opened
    };
    struct Result {
        Outcome outcome = Outcome::Unavailable;
        std::shared_ptr<FileOwnerLock> lock; // set when Owned
        pid_t holder = 0;                    // the owner when HeldElsewhere, if it said (0 otherwise)
        std::string reason;                  // why, when not Owned
        bool link = false;                   // Unavailable because a symbolic link is at the path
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
