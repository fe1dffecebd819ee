#include "Analytics/Storage/ANLDeliveredHitMarks.h"

#include "Analytics/Tracking/ANLLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <random>

namespace {

constexpr std::array<uint8_t, 8> kMagic = {'A', 'N', 'L', 'D', 'L', 'V', 'R', '2'};
constexpr size_t kIdentifierSize = 64;
constexpr size_t kFileIdentifierSize = 16;
constexpr size_t kStoreIdentifierOffset = kMagic.size() + 8;
constexpr size_t kFileIdentifierOffset = kStoreIdentifierOffset + kIdentifierSize;
constexpr size_t kHeaderSize = kFileIdentifierOffset + kFileIdentifierSize;
constexpr size_t kSlotSize = 16;

void putLittleEndian(uint8_t* out, uint64_t value) {
    for (size_t i = 0; i < 8; ++i) out[i] = uint8_t(value >> (8 * i));
}

uint64_t littleEndian(const uint8_t* in) {
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i) value |= uint64_t(in[i]) << (8 * i);
    return value;
}

// The header up to the file identifier, which is the file's own.
std::vector<uint8_t> header(const std::string& identifier, size_t slotCount) {
    std::vector<uint8_t> out(kFileIdentifierOffset, 0);
    std::copy(kMagic.begin(), kMagic.end(), out.begin());
    putLittleEndian(out.data() + kMagic.size(), slotCount);
    std::copy_n(identifier.begin(), std::min(identifier.size(), kIdentifierSize), out.begin() + kStoreIdentifierOffset);
    return out;
}

std::string newFileIdentifier() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::random_device random;
    std::string out;
    for (size_t i = 0; i < kFileIdentifierSize; ++i) out += kDigits[random() % 16];
    return out;
}

bool writeAll(int fd, const uint8_t* bytes, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, offset);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= size_t(written);
        offset += written;
    }
    return true;
}

bool readAll(int fd, uint8_t* bytes, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= size_t(got);
        offset += got;
    }
    return true;
}

std::string reason() { return std::strerror(errno); }

} // namespace

namespace {

// The marks file as found: its descriptor (-1 when there is none or it cannot be used) and whether
// it can be written. A symbolic link or anything but a plain file is refused, never followed.
struct Found {
    int fd = -1;
    bool writable = false;
    std::string refused;
};

Found openExisting(const std::string& path) {
    Found found;
    for (const int mode : {O_RDWR, O_RDONLY}) {
        found.fd = ::open(path.c_str(), mode | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (found.fd >= 0) {
            found.writable = mode == O_RDWR;
            break;
        }
        // A read-only disk or file: the marks are still read, and kept in memory from then on.
        if (errno != EROFS && errno != EACCES) break;
    }
    if (found.fd < 0) {
        if (errno == ELOOP) found.refused = path + " is a symbolic link: refused, left as it is";
        else if (errno != ENOENT) found.refused = "cannot open " + path + ": " + reason();
        return found;
    }
    struct stat status {};
    if (::fstat(found.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        found.refused = path + " is not a plain file: refused, left as it is";
        ::close(found.fd);
        found.fd = -1;
    }
    return found;
}

// Writes `bytes` as a new file renamed into place at `path` (the store's one owner is the only
// writer, so the temporary name beside it is its own); the new file's descriptor, or -1 with `why`.
int makeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why) {
    const size_t slash = path.rfind('/');
    const std::string temporary = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." +
                                  path.substr(slash == std::string::npos ? 0 : slash + 1) + ".new";
    // A copy a kill left behind (or a link put there) goes first: unlinking a link leaves its target alone.
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *why = "cannot make " + temporary + ": " + reason();
        return -1;
    }
    const int reserved = ::posix_fallocate(fd, 0, off_t(bytes.size()));
    int failure = reserved;
    if (failure == 0 && !writeAll(fd, bytes.data(), bytes.size(), 0)) failure = errno ? errno : EIO;
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        *why = "cannot make " + path + ": " + std::strerror(failure);
        ::close(fd);
        ::unlink(temporary.c_str());
        return -1;
    }
    return fd;
}

} // namespace

std::unique_ptr<ANLDeliveredHitMarks> ANLDeliveredHitMarks::open(const std::string& storePath,
                                                                 const std::string& storeIdentifier,
                                                                 const std::optional<std::string>& expectedFile,
                                                                 size_t slotCount, std::string* why) {
    const std::string path = storePath + kFileSuffix;
    std::string ignored;
    if (!why) why = &ignored;
    const Found found = openExisting(path);
    if (!found.refused.empty()) {
        *why = found.refused;
        return nullptr;
    }
    std::unique_ptr<ANLDeliveredHitMarks> marks(new ANLDeliveredHitMarks(found.fd, slotCount, storeIdentifier));
    marks->writable_ = found.writable;
    const size_t size = kHeaderSize + slotCount * kSlotSize;
    std::vector<uint8_t> bytes(size, 0);
    const std::vector<uint8_t> expected = header(storeIdentifier, slotCount);
    struct stat status {};
    const bool present = found.fd >= 0 && ::fstat(found.fd, &status) == 0 && status.st_size > 0;
    const bool sized = present && uint64_t(status.st_size) == size;
    const bool read = sized && readAll(found.fd, bytes.data(), size, 0);
    const bool ours = read && std::equal(expected.begin(), expected.end(), bytes.begin());
    // Why the marks found cannot be trusted; nothing when they can, or when there are none to trust.
    std::string distrust;
    if (ours) {
        marks->fileIdentifier_.assign(bytes.begin() + kFileIdentifierOffset, bytes.begin() + kHeaderSize);
        if (expectedFile && *expectedFile != marks->fileIdentifier_) distrust = "not the file its store names";
    } else if (expectedFile) {
        distrust = present ? "damaged" : "missing";
    }
    for (size_t slot = 0; ours && distrust.empty() && slot < slotCount; ++slot) {
        const uint8_t* at = bytes.data() + kHeaderSize + slot * kSlotSize;
        const auto key = int64_t(littleEndian(at));
        const uint64_t check = littleEndian(at + 8);
        if (key == 0 && check == 0) continue;
        if (key == 0 || check != marks->slotCheck(slot, key)) {
            distrust = "a mark without its check";
        } else if (!marks->slots_.count(key)) {
            marks->slots_.emplace(key, slot);
        } else {
            marks->writeSlot(slot, 0);
        }
    }
    if (!ours || !distrust.empty()) {
        if (!distrust.empty()) {
            // At least once, never lost: an undelivered hit is never taken for a delivered one.
            ANL_LOG_WARNING("Delivered-hit marks " + path + " cannot be trusted (" + distrust +
                            "): hits delivered while the disk was full may be sent again");
        }
        // New, of another store or another size, damaged or untrusted: made again at full size, every slot free.
        marks->slots_.clear();
        marks->fileIdentifier_ = newFileIdentifier();
        std::fill(bytes.begin(), bytes.end(), 0);
        std::copy(expected.begin(), expected.end(), bytes.begin());
        std::copy(marks->fileIdentifier_.begin(), marks->fileIdentifier_.end(), bytes.begin() + kFileIdentifierOffset);
        if (marks->fd_ >= 0) ::close(marks->fd_);
        marks->fd_ = makeFile(path, bytes, why);
        if (marks->fd_ < 0) return nullptr;
        marks->writable_ = true;
    }
    std::vector<bool> taken(slotCount, false);
    for (const auto& [key, slot] : marks->slots_) taken[slot] = true;
    for (size_t slot = slotCount; slot-- > 0;) {
        if (!taken[slot]) marks->free_.push_back(slot);
    }
    return marks;
}

uint32_t ANLDeliveredHitMarks::slotCheck(size_t slot, int64_t key) const {
    uint8_t numbers[16];
    putLittleEndian(numbers, slot);
    putLittleEndian(numbers + 8, uint64_t(key));
    uLong sum = ::crc32_z(0, nullptr, 0);
    sum = ::crc32_z(sum, reinterpret_cast<const Bytef*>(storeIdentifier_.data()), storeIdentifier_.size());
    sum = ::crc32_z(sum, reinterpret_cast<const Bytef*>(fileIdentifier_.data()), fileIdentifier_.size());
    return uint32_t(::crc32_z(sum, numbers, sizeof numbers));
}

ANLDeliveredHitMarks::~ANLDeliveredHitMarks() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<int64_t> ANLDeliveredHitMarks::keys() const {
    WT_ASSERT_ON_SEQUENCE(thread_, "ANLDeliveredHitMarks");
    std::vector<int64_t> out;
    out.reserve(slots_.size());
    for (const auto& [key, slot] : slots_) out.push_back(key);
    return out;
}

bool ANLDeliveredHitMarks::writeSlot(size_t slot, int64_t key) {
    // A file that cannot be written keeps its marks; the store keeps the new ones in memory.
    if (!writable_) return false;
    // One write of 16 aligned bytes: a slot is whole or, torn, fails its check.
    uint8_t bytes[kSlotSize] = {};
    putLittleEndian(bytes, uint64_t(key));
    if (key != 0) putLittleEndian(bytes + 8, slotCheck(slot, key));
    return writeAll(fd_, bytes, kSlotSize, off_t(kHeaderSize + slot * kSlotSize));
}

bool ANLDeliveredHitMarks::mark(int64_t key) {
    WT_ASSERT_ON_SEQUENCE(thread_, "ANLDeliveredHitMarks");
    if (key == 0) return false;
    if (slots_.count(key)) return true;
    if (free_.empty()) return false;
    const size_t slot = free_.back();
    if (!writeSlot(slot, key)) return false;
    free_.pop_back();
    slots_.emplace(key, slot);
    return true;
}

void ANLDeliveredHitMarks::clear(int64_t key) {
    WT_ASSERT_ON_SEQUENCE(thread_, "ANLDeliveredHitMarks");
    const auto found = slots_.find(key);
    if (found == slots_.end()) return;
    // A slot that cannot be cleared keeps its mark: the row is gone, so it is dropped at the next opening.
    if (!writeSlot(found->second, 0)) return;
    free_.push_back(found->second);
    slots_.erase(found);
}
