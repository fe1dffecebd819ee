#include "platform/ui/detail/DecodedPictureCache.h"

#include "platform/ui/detail/ImageDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace platform::ui::detail {

namespace {

constexpr char kMagic[8] = {'W', 'T', 'P', 'I', 'X', 'E', 'L', '1'};
// Written as this machine orders its bytes; an entry from another order is not read.
constexpr uint32_t kByteOrderMark = 0x01020304;
constexpr const char* kEntrySuffix = ".pixels";

// What precedes the pixels; its size keeps the pixels aligned for any reader.
struct EntryHeader {
    char magic[8];
    uint32_t byteOrder;
    uint32_t width, height, stride;
    uint64_t sourceLength;
    uint32_t sourceChecksum;
    uint32_t reserved;
    uint8_t padding[24];
};
static_assert(sizeof(EntryHeader) == 64);

uint32_t checksumOf(const std::vector<uint8_t>& bytes) {
    return uint32_t(crc32_z(0, bytes.data(), bytes.size()));
}

bool geometryAcceptable(uint32_t width, uint32_t height, uint32_t stride) {
    return width > 0 && height > 0 && width <= uint32_t(kMaximumImageSide) && height <= uint32_t(kMaximumImageSide) &&
           stride == width * 4;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool writeAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        length -= size_t(written);
    }
    return true;
}

// The first `length` bytes of the file, mapped read-only from a copy nobody else can change.
//
// The entry's file itself is never mapped: a mapping stays tied to its file for as long as the picture
// lives, and a file cut short meanwhile (by another process, a disk tool) turns every touch of the lost
// pages into a bus error that ends the process. The kernel copies the bytes instead into an anonymous
// memory file of this process, which is then sealed against shrinking, growing and writing before it is
// mapped: no one can cut it short, so every page of the mapping stays readable. A copy into fresh memory
// of the process would be as safe but costs a page fault per page; this one is made in the kernel and
// mapped populated, at about the cost of mapping the entry. A file cut short during the copy is only a
// short copy, and no picture.
std::shared_ptr<const uint8_t> sealedCopy(int fd, size_t length) {
    const Descriptor memory(::memfd_create("kept-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (memory.get() < 0) return nullptr;
    off_t offset = 0;
    while (size_t(offset) < length) {
        const ssize_t copied = ::sendfile(memory.get(), fd, &offset, length - size_t(offset));
        if (copied < 0 && errno == EINTR) continue;
        if (copied <= 0) return nullptr;
    }
    struct stat status {};
    if (::fcntl(memory.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
        ::fstat(memory.get(), &status) != 0 || uint64_t(status.st_size) != length)
        return nullptr;
    // Populated at once: every pixel of a picture is read when it is drawn.
    void* base = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, memory.get(), 0);
    if (base == MAP_FAILED) return nullptr;
    return std::shared_ptr<const uint8_t>(static_cast<const uint8_t*>(base), [length](const uint8_t* at) {
        ::munmap(const_cast<uint8_t*>(at), length);
    });
}

} // namespace

DecodedPictureCache::DecodedPictureCache(std::string directory, uint64_t maximumBytes)
    : directory_(std::move(directory)), maximumBytes_(maximumBytes) {}

std::string DecodedPictureCache::entryPath(const std::vector<uint8_t>& encoded) const {
    char name[64];
    std::snprintf(name, sizeof name, "%08x-%zu%s", checksumOf(encoded), encoded.size(), kEntrySuffix);
    return directory_ + "/" + name;
}

std::optional<PixelBuffer> DecodedPictureCache::find(const std::vector<uint8_t>& encoded) const {
    const Descriptor file(::open(entryPath(encoded).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size < off_t(sizeof(EntryHeader)))
        return std::nullopt;
    EntryHeader header{};
    if (::pread(file.get(), &header, sizeof header, 0) != ssize_t(sizeof header)) return std::nullopt;
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.byteOrder != kByteOrderMark ||
        !geometryAcceptable(header.width, header.height, header.stride) || header.sourceLength != encoded.size() ||
        header.sourceChecksum != checksumOf(encoded))
        return std::nullopt;
    // The shape the source declares, so that a header rewritten to the same length is no other picture.
    const auto declared = readImageDimensions(encoded);
    if (!declared || uint32_t(declared->width) != header.width || uint32_t(declared->height) != header.height)
        return std::nullopt;
    const size_t length = sizeof(EntryHeader) + size_t(header.stride) * header.height;
    if (uint64_t(status.st_size) != length) return std::nullopt;
    auto mapped = sealedCopy(file.get(), length);
    if (!mapped) return std::nullopt;
    // Used now, so the least recently used entries are the first to go.
    ::futimens(file.get(), nullptr);
    PixelBuffer pixels;
    pixels.width = int(header.width);
    pixels.height = int(header.height);
    pixels.stride = int(header.stride);
    const uint8_t* first = mapped.get() + sizeof(EntryHeader);
    pixels.mapped = std::shared_ptr<const uint8_t>(std::move(mapped), first);
    return pixels;
}

bool DecodedPictureCache::store(const std::vector<uint8_t>& encoded, const PixelBuffer& pixels) const {
    if (pixels.width <= 0 || pixels.height <= 0 || pixels.stride <= 0 ||
        !geometryAcceptable(uint32_t(pixels.width), uint32_t(pixels.height), uint32_t(pixels.stride)) ||
        pixels.view().size() != size_t(pixels.stride) * size_t(pixels.height))
        return false;
    const uint64_t length = sizeof(EntryHeader) + pixels.view().size();
    if (length > maximumBytes_) return false;
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    makeRoomFor(length);
    std::string temporary = directory_ + "/.entry-XXXXXX";
    const Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) return false;
    EntryHeader header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.byteOrder = kByteOrderMark;
    header.width = uint32_t(pixels.width);
    header.height = uint32_t(pixels.height);
    header.stride = uint32_t(pixels.stride);
    header.sourceLength = encoded.size();
    header.sourceChecksum = checksumOf(encoded);
    // Flushed before the rename, so that the name never stands for a file whose data did not reach the disk.
    const bool written = writeAll(file.get(), reinterpret_cast<const uint8_t*>(&header), sizeof header) &&
                         writeAll(file.get(), pixels.data(), pixels.view().size()) && ::fsync(file.get()) == 0 &&
                         ::rename(temporary.c_str(), entryPath(encoded).c_str()) == 0;
    if (!written) ::unlink(temporary.c_str());
    return written;
}

void DecodedPictureCache::makeRoomFor(uint64_t bytes) const {
    struct Entry {
        std::filesystem::path path;
        uint64_t size;
        std::filesystem::file_time_type used;
    };
    std::vector<Entry> entries;
    uint64_t total = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory_, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (!it->is_regular_file(ignored)) continue;
        Entry entry{it->path(), it->file_size(ignored), it->last_write_time(ignored)};
        total += entry.size;
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
    for (const auto& entry : entries) {
        if (total + bytes <= maximumBytes_) break;
        std::error_code ignored;
        if (std::filesystem::remove(entry.path, ignored)) total -= entry.size;
    }
}

} // namespace platform::ui::detail
