#include "CLDCore/Utility/CLDFileManagerExtensions.h"

#include "CLDCore/Utility/CLDLogger.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

int systemRename(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int systemExchange(const fs::path& first, const fs::path& second) {
    return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

bool itemExists(const fs::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

void setError(platform::ErrorPtr* error, int code, const fs::path& path) {
    if (error)
        *error = platform::Error::fromErrno(code, path.string());
}

std::string describe(int code) {
    return platform::Error::fromErrno(code)->localizedDescription();
}

// Moves `replacement` into the place of the existing `destination`, keeping
// the old item at `backup` until the new one is in place, and putting it back
// if that fails. Returns 0 or the errno of the failed step.
int replaceByRenaming(const fs::path& destination, const fs::path& replacement, const fs::path& backup,
                      const CLDRenameOperations& operations) {
    if (int failed = operations.rename(destination, backup))
        return failed;
    const int failed = operations.rename(replacement, destination);
    if (!failed)
        return 0;
    if (int restoreFailed = operations.rename(backup, destination)) {
        // Both items still exist: the new one in the temporary directory, the
        // old one under its backup name. Removing anything now could destroy
        // the only good copy, so leave them and report.
        CLDLog(CLDLogLevelError, "Failed to move backupItemURL directory(%s) to destinationURL(%s): %s",
               backup.c_str(), destination.c_str(), describe(restoreFailed).c_str());
    }
    return failed;
}

} // namespace

const CLDRenameOperations& CLDRenameOperations::system() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* operations = new CLDRenameOperations{systemRename, systemExchange};
    return *operations;
}

bool cld_atomicallyCopyItemAtURL(const fs::path& source, const fs::path& destination,
                                 const std::optional<std::string>& backupItemName, platform::ErrorPtr* error,
                                 const CLDRenameOperations& operations) {
    // A scratch directory beside the destination, so every rename below stays
    // on one file system and is atomic.
    const fs::path directory = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    std::string pattern = (directory / ".cld-replace-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        setError(error, errno, directory);
        return false;
    }
    const fs::path temporary = pattern;
    const fs::path copy = temporary / destination.filename();

    bool succeeded = false;
    std::error_code copyFailure;
    fs::copy(source, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, copyFailure);
    if (copyFailure) {
        if (error)
            *error = platform::Error::fromErrno(copyFailure.value(), source.string());
    } else if (!itemExists(destination)) {
        const int failed = operations.rename(copy, destination);
        succeeded = failed == 0;
        if (failed)
            setError(error, failed, destination);
    } else {
        // Swap in one step: the old item ends up in the scratch directory and
        // leaves with it. File systems without the swap take the rename path.
        int failed = operations.exchange(copy, destination);
        if (failed == EINVAL || failed == ENOSYS || failed == EOPNOTSUPP) {
            // The backup sits beside the destination, outside the scratch
            // directory, so it survives the clean-up if it cannot be put back.
            const fs::path backup =
                directory /
                (backupItemName ? *backupItemName : ".cld-previous" + temporary.filename().string());
            failed = replaceByRenaming(destination, copy, backup, operations);
            if (!failed) {
                std::error_code ignored;
                fs::remove_all(backup, ignored);
            }
        }
        succeeded = failed == 0;
        if (failed)
            setError(error, failed, destination);
    }

    std::error_code cleanupFailure;
    fs::remove_all(temporary, cleanupFailure);
    if (cleanupFailure)
        CLDLog(CLDLogLevelError, "Failed to remove temp(%s) directory after atomic copy: %s",
               temporary.c_str(), cleanupFailure.message().c_str());
    return succeeded;
}
