/*
 * Wraps POSIX calls and std::filesystem so that a failure comes back as false or nullopt, with an
 * Error built by failWith when the caller gave a place for it. Where content must appear whole, it
 * is prepared in a hidden file beside the destination and renamed into place, because rename works
 * only within one file system. moveItem falls back on copyItem and removeItem, and replaceItem
 * calls itself once it has a copy on the right file system. No state is kept between calls.
 */
#include "platform/foundation/FileManager.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace fs = std::filesystem;

namespace {

// Returns false in every case, so a caller can fail in one statement; functions that return an
// optional discard it with the comma operator and give nullopt.
bool failWith(ErrorPtr* error, int code, const std::string& path) {
    if (error)
        *error = Error::fromErrno(code, path);
    return false;
}

bool failWith(ErrorPtr* error, const std::error_code& code, const std::string& path) {
    // An errno of 0 would read as success, so EIO takes its place.
    return failWith(error, code.value() ? code.value() : EIO, path);
}

std::string parentOf(const std::string& path) {
    // A bare name such as "notes.txt" has an empty parent; without the "." a caller that appends
    // "/" would end up in the root directory.
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

// write may take fewer bytes than asked, so each round continues after those already taken: if 4
// of 10 go out, the next call starts at offset 4 with 6 left. A signal (EINTR) only repeats the
// call. Empty data succeeds without a write.
bool writeAll(int fd, const Data& data) {
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += size_t(n);
    }
    return true;
}

} // namespace

bool FileManager::fileExists(const std::string& path, bool* isDirectory) {
    // stat follows symbolic links, so a link whose target is gone counts as not existing.
    // isDirectory is left untouched when the result is false.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    if (isDirectory)
        *isDirectory = S_ISDIR(info.st_mode);
    return true;
}

bool FileManager::createDirectory(const std::string& path, bool withIntermediates, ErrorPtr* error,
                                  unsigned permissions) {
    if (!withIntermediates) {
        // Here an existing directory is a failure (EEXIST), unlike in the branch with
        // intermediates.
        if (::mkdir(path.c_str(), mode_t(permissions)) != 0)
            return failWith(error, errno, path);
        return true;
    }
    // Every directory made on the way gets the permissions asked for, not only the last one.
    const fs::path target = fs::path(path).lexically_normal();
    fs::path made;
    // For "/a/b/c" made grows through "/", "/a", "/a/b" and "/a/b/c". The root is skipped, and so
    // is the empty component that a trailing slash leaves.
    for (const fs::path& component : target) {
        made /= component;
        if (component.empty() || component == made.root_path())
            continue;
        bool isDirectory = false;
        if (fileExists(made.string(), &isDirectory) && isDirectory)
            continue;
        // Another process may make the directory between the check and this call, so EEXIST does
        // not stop the loop. If a plain file is in the way, the next mkdir or the check after the
        // loop reports it.
        if (::mkdir(made.c_str(), mode_t(permissions)) != 0 && errno != EEXIST)
            return failWith(error, errno, made.string());
    }
    bool isDirectory = false;
    if (!fileExists(path, &isDirectory) || !isDirectory)
        return failWith(error, ENOTDIR, path);
    return true;
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectory(const std::string& path,
                                                                         bool skipHidden, ErrorPtr* error) {
    std::error_code code;
    fs::directory_iterator iterator(path, code);
    if (code)
        return failWith(error, code, path), std::nullopt;
    std::vector<std::string> names;
    for (const auto& entry : iterator) {
        std::string name = entry.path().filename().string();
        if (skipHidden && name.starts_with("."))
            continue;
        names.push_back(std::move(name));
    }
    // The system lists entries in no fixed order. The sort compares bytes, so "B" comes before
    // "a".
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<FileManager::Attributes> FileManager::attributes(const std::string& path, ErrorPtr* error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return failWith(error, errno, path), std::nullopt;
    Attributes attributes;
    attributes.size = uint64_t(info.st_size);
    // st_blocks counts units of 512 bytes whatever the file system's own block size: 8 of them are
    // 4096 bytes.
    attributes.allocatedSize = uint64_t(info.st_blocks) * 512;
    attributes.modificationDate =
        Date::fromUnixTime(double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9);
    attributes.isDirectory = S_ISDIR(info.st_mode);
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100644 becomes 0644.
    attributes.permissions = info.st_mode & 07777;
    return attributes;
}

bool FileManager::setModificationDate(const std::string& path, Date date, ErrorPtr* error) {
    const double unix = date.timeIntervalSince1970();
    // tv_nsec must not be negative, so times before 1970 round down, not toward zero: -1.25
    // becomes -2 seconds plus 750000000 nanoseconds.
    const double seconds = std::floor(unix);
    timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; tv_sec is ignored with this value.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long((unix - seconds) * 1e9);
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        return failWith(error, errno, path);
    return true;
}

bool FileManager::moveItem(const std::string& from, const std::string& to, ErrorPtr* error) {
    if (!fileExists(from))
        return failWith(error, ENOENT, from);
    // RENAME_NOREPLACE makes the test for an existing destination part of the rename, so a file
    // that appears there at the last moment is not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS)
        return failWith(error, errno, to);
    if (fileExists(to))
        return failWith(error, EEXIST, to);
    // Another file system (or no renameat2 support): copy, then remove the source.
    if (!copyItem(from, to, error))
        return false;
    // The source goes only after the copy has succeeded. If the removal fails, the result is false
    // and the copy stays at the destination.
    return removeItem(from, error);
}

bool FileManager::copyItem(const std::string& from, const std::string& to, ErrorPtr* error) {
    if (fileExists(to))
        return failWith(error, EEXIST, to);
    std::error_code code;
    // Links are copied as links, not as the files they point to.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, code);
    if (code)
        return failWith(error, code, from);
    return true;
}

bool FileManager::removeItem(const std::string& path, ErrorPtr* error) {
    std::error_code code;
    const auto removed = fs::remove_all(path, code);
    if (code)
        return failWith(error, code, path);
    // remove_all treats a missing path as success with a count of 0, so that case is turned into
    // ENOENT here.
    if (removed == 0)
        return failWith(error, ENOENT, path);
    return true;
}

std::optional<Data> FileManager::contents(const std::string& path, ErrorPtr* error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return failWith(error, errno, path), std::nullopt;
    Data data;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        data.insert(data.end(), buffer, buffer + n);
    // fread gives 0 both at the end of the file and on an error; only ferror tells them apart, and
    // it must be asked before fclose.
    const bool failed = std::ferror(file);
    std::fclose(file);
    if (failed)
        return failWith(error, EIO, path), std::nullopt;
    return data;
}

bool FileManager::writeAtomically(const std::string& path, const Data& data, ErrorPtr* error,
                                  unsigned permissions) {
    // For "/a/notes.txt" the pattern is "/a/.notes.txt.XXXXXX"; mkstemp writes the name it chose
    // into the string, which rename and unlink then use.
    std::string temporary = parentOf(path) + "/." + fs::path(path).filename().string() + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return failWith(error, errno, path);
    // The order matters: content and mode must be on disk before the rename makes them visible.
    // fchmod is not subject to the umask, so the mode is exact.
    const bool written = writeAll(fd, data) && ::fchmod(fd, mode_t(permissions)) == 0 && ::fsync(fd) == 0;
    // Saved at once, because close may change errno.
    const int writeErrno = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = written ? errno : writeErrno;
        ::unlink(temporary.c_str());
        return failWith(error, code ? code : EIO, path);
    }
    return true;
}

bool FileManager::replaceItem(const std::string& original, const std::string& replacement,
                              const std::string& backupName, ErrorPtr* error) {
    if (!fileExists(replacement))
        return failWith(error, ENOENT, replacement);
    struct stat place {}, item {};
    // Compares the device of the original's directory, not of the original itself, which may not
    // exist yet.
    if (::stat(parentOf(original).c_str(), &place) == 0 && ::stat(replacement.c_str(), &item) == 0 &&
        place.st_dev != item.st_dev) {
        // Nothing is renamed from one file system to another: a copy made
        // beside the original takes its place in one step, and the
        // replacement goes once it has.
        std::string staged = parentOf(original) + "/." + fs::path(original).filename().string() + ".XXXXXX";
        const int fd = ::mkstemp(staged.data());
        if (fd < 0)
            return failWith(error, errno, original);
        ::close(fd);
        std::error_code code;
        // mkstemp has already made an empty file to reserve the name, so the copy must be allowed
        // to overwrite it.
        fs::copy_file(replacement, staged, fs::copy_options::overwrite_existing, code);
        // The staged copy is on the original's file system, so the inner call goes past this
        // branch to the rename or swap below.
        if (code || !replaceItem(original, staged, backupName, error)) {
            ::unlink(staged.c_str());
            return code ? failWith(error, code, original) : false;
        }
        return removeItem(replacement, error);
    }
    if (!fileExists(original)) {
        if (::rename(replacement.c_str(), original.c_str()) != 0)
            return failWith(error, errno, original);
        return true;
    }
    // Swap the two in one step: the original is never missing.
    if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, original.c_str(), RENAME_EXCHANGE) != 0) {
        return failWith(error, errno, original);
    }
    // The old content now sits where the replacement was.
    if (!backupName.empty()) {
        const std::string backup = parentOf(original) + "/" + backupName;
        std::error_code ignored;
        // rename cannot replace a directory that has entries, so an older backup is cleared first.
        // Its error is dropped because the rename reports whatever still stands in the way.
        fs::remove_all(backup, ignored);
        if (::rename(replacement.c_str(), backup.c_str()) != 0)
            return failWith(error, errno, backup);
        return true;
    }
    std::error_code code;
    fs::remove_all(replacement, code);
    if (code)
        return failWith(error, code, replacement);
    return true;
}

std::optional<std::string> FileManager::itemReplacementDirectory(const std::string& path, ErrorPtr* error) {
    // Sits beside the path, so a later rename from it stays on one file system. mkdtemp fills in
    // the name and makes the directory with mode 0700.
    std::string pattern = parentOf(path) + "/.replacement.XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return failWith(error, errno, path), std::nullopt;
    return pattern;
}

} // namespace platform
