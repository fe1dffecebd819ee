#include "Analytics/Storage/ANLDeliveredHitMarks.h"

#include "Analytics/Tracking/ANLLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::array<uint8_t, 8> kMagic = {'A', 'N', 'L', 'D', 'L', 'V', 'R', '1'};
constexpr size_t kIdentifierSize = 64;
constexpr size_t kHeaderSize = kMagic.size() + 8 + kIdentifierSize;
constexpr size_t kSlotSize = 8;

void putLittleEndian(uint8_t* out, uint64_t value) {
    for (size_t i = 0; i < 8; ++i) out[i] = uint8_t(value >> (8 * i));
}

uint64_t littleEndian(const uint8_t* in) {
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i) value |= uint64_t(in[i]) << (8 * i);
    return value;
}

std::vector<uint8_t> header(const std::string& identifier, size_t slotCount) {
    std::vector<uint8_t> out(kHeaderSize, 0);
    std::copy(kMagic.begin(), kMagic.end(), out.begin());
    putLittleEndian(out.data() + kMagic.size(), slotCount);
    std::copy_n(identifier.begin(), std::min(identifier.size(), kIdentifierSize), out.begin() + kMagic.size() + 8);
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

std::unique_ptr<ANLDeliveredHitMarks> ANLDeliveredHitMarks::open(const std::string& storePath,
                                                                 const std::string& storeIdentifier, size_t slotCount) {
    const std::string path = storePath + kFileSuffix;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        ANL_LOG_ERROR("Cannot open " + path + ": " + reason());
        return nullptr;
    }
    std::unique_ptr<ANLDeliveredHitMarks> marks(new ANLDeliveredHitMarks(fd, slotCount));
    const size_t size = kHeaderSize + slotCount * kSlotSize;
    std::vector<uint8_t> bytes(size, 0);
    const std::vector<uint8_t> expected = header(storeIdentifier, slotCount);
    struct stat status {};
    const bool sized = ::fstat(fd, &status) == 0 && uint64_t(status.st_size) == size;
    if (sized && readAll(fd, bytes.data(), size, 0) && std::equal(expected.begin(), expected.end(), bytes.begin())) {
        for (size_t slot = 0; slot < slotCount; ++slot) {
            const auto key = int64_t(littleEndian(bytes.data() + kHeaderSize + slot * kSlotSize));
            if (key != 0 && !marks->slots_.count(key)) marks->slots_.emplace(key, slot);
            else if (key != 0) marks->writeSlot(slot, 0);
        }
    } else {
        // New, of another store or another size, or damaged: made again at full size, every slot free.
        std::fill(bytes.begin(), bytes.end(), 0);
        std::copy(expected.begin(), expected.end(), bytes.begin());
        const int reserved = ::posix_fallocate(fd, 0, off_t(size));
        if (reserved != 0 || ::ftruncate(fd, off_t(size)) != 0 || !writeAll(fd, bytes.data(), size, 0)) {
            ANL_LOG_ERROR("Cannot make " + path + ": " + std::strerror(reserved != 0 ? reserved : errno));
            return nullptr;
        }
    }
    std::vector<bool> taken(slotCount, false);
    for (const auto& [key, slot] : marks->slots_) taken[slot] = true;
    for (size_t slot = slotCount; slot-- > 0;) {
        if (!taken[slot]) marks->free_.push_back(slot);
    }
    return marks;
}

ANLDeliveredHitMarks::~ANLDeliveredHitMarks() { ::close(fd_); }

std::vector<int64_t> ANLDeliveredHitMarks::keys() const {
    std::vector<int64_t> out;
    out.reserve(slots_.size());
    for (const auto& [key, slot] : slots_) out.push_back(key);
    return out;
}

bool ANLDeliveredHitMarks::writeSlot(size_t slot, int64_t key) {
    uint8_t bytes[kSlotSize];
    putLittleEndian(bytes, uint64_t(key));
    return writeAll(fd_, bytes, kSlotSize, off_t(kHeaderSize + slot * kSlotSize));
}

bool ANLDeliveredHitMarks::mark(int64_t key) {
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
    const auto found = slots_.find(key);
    if (found == slots_.end()) return;
    // A slot that cannot be cleared keeps its mark: the row is gone, so it is dropped at the next opening.
    if (!writeSlot(found->second, 0)) return;
    free_.push_back(found->second);
    slots_.erase(found);
}
