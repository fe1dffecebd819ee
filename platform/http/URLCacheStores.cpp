#include "platform/http/URLCacheStores.h"

#include "platform/foundation/FileManager.h"
#include "platform/security/Digest.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::http_detail {

namespace {

constexpr size_t kFileNameLength = 64; // hexadecimal SHA-256
constexpr const char* kTemporaryPrefix = ".tmp-";

std::string fileNameForKey(const std::string& key) {
    return hexString(Digest::sha256(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size())));
}

bool isEntryFileName(std::string_view name) {
    return name.size() == kFileNameLength &&
           std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

bool readAll(int fd, std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    uint8_t extra = 0;
    return ::read(fd, &extra, 1) == 0; // the file did not grow meanwhile
}

// The names in a directory (without "." and ".."), read through a
// descriptor of its own so the caller's stays where it is.
std::vector<std::string> namesIn(int directoryFd) {
    std::vector<std::string> names;
    const int listFd = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!listing) {
        if (listFd >= 0) ::close(listFd);
        return names;
    }
    while (const dirent* item = ::readdir(listing)) {
        const std::string_view name(item->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

constexpr int kMaxRemovalDepth = 32;

// Removes whatever is at the name: a file, a link (never what it points to)
// or a directory with everything in it. True when nothing is left there.
bool removeAnything(int directoryFd, const std::string& name, int depth = 0) {
    if (::unlinkat(directoryFd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR || depth >= kMaxRemovalDepth) return false;
    FileDescriptor inner(::openat(directoryFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inner.get() < 0) return false;
    for (const auto& child : namesIn(inner.get())) removeAnything(inner.get(), child, depth + 1);
    return ::unlinkat(directoryFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Whether a regular file looks like one of the cache's entry files from its
// first bytes and its size (the checksum is checked when it is read).
bool hasEntryHead(int directoryFd, const std::string& name, uint64_t size) {
    FileDescriptor fd(::openat(directoryFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    uint8_t head[kCacheFileHeaderBytes];
    return fd.get() >= 0 && ::read(fd.get(), head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
           isCacheFileHead(head, size);
}

} // namespace

// --- LRUIndex ----------------------------------------------------------------

void LRUIndex::use(const std::string& name, int64_t size) {
    const auto found = slots_.find(name);
    if (found == slots_.end()) {
        order_.push_front(name);
        slots_.emplace(name, Slot{size, order_.begin()});
        usage_ += size;
        return;
    }
    usage_ += size - found->second.size;
    found->second.size = size;
    order_.splice(order_.begin(), order_, found->second.position);
}

void LRUIndex::remove(const std::string& name) {
    const auto found = slots_.find(name);
    if (found == slots_.end()) return;
    usage_ -= found->second.size;
    order_.erase(found->second.position);
    slots_.erase(found);
}

void LRUIndex::clear() {
    slots_.clear();
    order_.clear();
    usage_ = 0;
}

// --- URLCacheMemoryStore -----------------------------------------------------

const URLCacheEntry* URLCacheMemoryStore::find(const std::string& key) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    index_.use(key, found->second.cost());
    return &found->second;
}

void URLCacheMemoryStore::put(URLCacheEntry entry) {
    const int64_t cost = entry.cost();
    if (!accepts(cost)) {
        remove(entry.key);
        return;
    }
    const std::string key = entry.key;
    entries_.insert_or_assign(key, std::move(entry));
    index_.use(key, cost);
    shrink();
}

void URLCacheMemoryStore::remove(const std::string& key) {
    entries_.erase(key);
    index_.remove(key);
}

void URLCacheMemoryStore::clear() {
    entries_.clear();
    index_.clear();
}

void URLCacheMemoryStore::setCapacity(int64_t capacity) {
    capacity_ = std::max<int64_t>(0, capacity);
    shrink();
}

void URLCacheMemoryStore::shrink() {
    while (index_.usage() > capacity_) remove(index_.oldest());
}

// --- URLCacheDiskStore -------------------------------------------------------

URLCacheDiskStore::~URLCacheDiskStore() {
    if (directoryFd_ >= 0) ::close(directoryFd_);
}

bool URLCacheDiskStore::open() {
    if (state_ != State::Closed) return state_ == State::Open;
    state_ = State::Unusable;
    if (directory_.empty()) return false;
    FileManager::createDirectory(std::filesystem::path(directory_).parent_path().string(), true, nullptr, 0700);
    ::mkdir(directory_.c_str(), 0700);
    // Opened once without following links: a symbolic link, a directory of
    // another user or anything but a directory leaves the cache in memory only,
    // and later swaps of the path cannot redirect our files.
    FileDescriptor fd(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return false;
    directoryFd_ = fd.release();
    state_ = State::Open;
    scan();
    return true;
}

void URLCacheDiskStore::scan() {
    struct Found {
        struct timespec modified;
        std::string name;
        int64_t size;
    };
    std::vector<Found> found;
    for (const auto& name : namesIn(directoryFd_)) {
        if (name.starts_with(kTemporaryPrefix)) {
            ::unlinkat(directoryFd_, name.c_str(), 0); // a write that never finished
            continue;
        }
        // Files of other names are not the cache's: they are left alone and
        // count for nothing.
        struct stat info {};
        if (!isEntryFileName(name) || ::fstatat(directoryFd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const auto size = static_cast<uint64_t>(info.st_size);
        if (!S_ISREG(info.st_mode) || size > maxFileBytes() || !hasEntryHead(directoryFd_, name, size)) {
            removeAnything(directoryFd_, name); // never ours: it must not push real entries out
            continue;
        }
        found.push_back({info.st_mtim, name, static_cast<int64_t>(info.st_size)});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::tie(a.modified.tv_sec, a.modified.tv_nsec) < std::tie(b.modified.tv_sec, b.modified.tv_nsec);
    });
    for (const auto& file : found) index_.use(file.name, file.size);
    shrink();
}

void URLCacheDiskStore::unlinkEntry(const std::string& name) {
    removeAnything(directoryFd_, name);
    index_.remove(name);
}

std::optional<URLCacheEntry> URLCacheDiskStore::read(const std::string& key) {
    if (capacity_ <= 0 || !open()) return std::nullopt;
    const std::string name = fileNameForKey(key);
    // Files of another cache object on this directory are found too, so the
    // index is not asked first.
    FileDescriptor fd(::openat(directoryFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            index_.remove(name);
        } else {
            unlinkEntry(name); // a link or something else in the entry's place
        }
        return std::nullopt;
    }
    const uint64_t maxBody = static_cast<uint64_t>(capacity_ / 20);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < static_cast<off_t>(kCacheFileHeaderBytes) ||
        static_cast<uint64_t>(info.st_size) > maxFileBytes()) {
        unlinkEntry(name);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    std::optional<URLCacheEntry> entry;
    if (readAll(fd.get(), bytes)) entry = decodeCacheEntry(bytes.data(), bytes.size(), maxBody);
    if (!entry || entry->key != key) {
        unlinkEntry(name);
        return std::nullopt;
    }
    ::futimens(fd.get(), nullptr); // the order of use survives the process
    index_.use(name, static_cast<int64_t>(bytes.size()));
    return entry;
}

void URLCacheDiskStore::write(const URLCacheEntry& entry) {
    if (capacity_ <= 0 || !open()) return;
    const std::string name = fileNameForKey(entry.key);
    const auto encoded = encodeCacheEntry(entry);
    if (!encoded || !accepts(static_cast<int64_t>(encoded->size()))) {
        unlinkEntry(name); // an older version must not answer for this one
        return;
    }
    const std::vector<uint8_t>& bytes = *encoded;
    // Written under a temporary name and renamed: a reader never sees half a file.
    const std::string temporary = kTemporaryPrefix + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(++writes_);
    bool written = false;
    {
        FileDescriptor fd(::openat(directoryFd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        written = fd.get() >= 0 && writeAll(fd.get(), bytes);
        if (fd.get() >= 0 && ::close(fd.release()) != 0) written = false;
    }
    const auto moveIntoPlace = [&] { return ::renameat(directoryFd_, temporary.c_str(), directoryFd_, name.c_str()) == 0; };
    // A directory in the entry's place refuses the rename: it goes, and the entry takes its place.
    if (written && !moveIntoPlace() && removeAnything(directoryFd_, name)) written = moveIntoPlace();
    if (!written) {
        ::unlinkat(directoryFd_, temporary.c_str(), 0);
        unlinkEntry(name);
        return;
    }
    index_.use(name, static_cast<int64_t>(bytes.size()));
    shrink();
}

void URLCacheDiskStore::remove(const std::string& key) {
    if (capacity_ <= 0 || !open()) return;
    unlinkEntry(fileNameForKey(key));
}

void URLCacheDiskStore::clear() {
    if (!open()) return;
    index_.clear();
    for (const auto& name : namesIn(directoryFd_)) {
        if (isEntryFileName(name) || name.starts_with(kTemporaryPrefix)) removeAnything(directoryFd_, name);
    }
}

int64_t URLCacheDiskStore::usage() {
    if (capacity_ > 0) open(); // counts what earlier runs left
    return index_.usage();
}

void URLCacheDiskStore::setCapacity(int64_t capacity) {
    capacity_ = std::max<int64_t>(0, capacity);
    if (state_ == State::Open) shrink();
}

void URLCacheDiskStore::shrink() {
    while (index_.usage() > capacity_) unlinkEntry(index_.oldest());
}

} // namespace platform::http_detail
