/*
 * Reads and writes WAVE files through positioned system calls, so calls share no file position. On
 * failure both factories return null and close any descriptor they opened; on success the
 * AudioFile owns it until close() or destruction. create() writes a header for zero data bytes,
 * and writePackets() then stores samples before patching the sizes in that header. open() takes
 * format, data offset and packet count from the parsed header, and readPackets() works from those
 * fields.
 */
#include "platform/audio/AudioFile.h"

#include "platform/audio/WaveLayout.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Repeats a positioned read or write until all of it is done; a short
// transfer continues where it stopped, an interruption is retried.
template <typename Byte, typename Transfer>
bool transferAll(Byte* p, size_t length, uint64_t offset, Transfer transfer) {
    // Pointer, length and offset advance by the same n: 60 bytes done out of 100 leaves 40 to do
    // at offset + 60. A length of zero succeeds without a system call.
    while (length > 0) {
        const ssize_t n = transfer(p, length, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too: for a read it means the file ended early, and trying again
        // would loop forever.
        if (n <= 0)
            return false;
        p += n;
        length -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

bool preadAll(int fd, void* out, size_t length, uint64_t offset) {
    return transferAll(static_cast<uint8_t*>(out), length, offset,
                       [fd](uint8_t* p, size_t n, off_t at) { return ::pread(fd, p, n, at); });
}

bool pwriteAll(int fd, const void* data, size_t length, uint64_t offset) {
    return transferAll(static_cast<const uint8_t*>(data), length, offset,
                       [fd](const uint8_t* p, size_t n, off_t at) { return ::pwrite(fd, p, n, at); });
}

void setFileStatus(AudioStatus* out, AudioStatus value) {
    if (out)
        *out = value;
}

} // namespace

AudioFile::AudioFile(int fd, std::string path, const AudioStreamDescription& format, uint64_t dataOffset,
                     int64_t packets, bool writable)
    : fd_(fd), path_(std::move(path)), format_(format), dataOffset_(dataOffset), packetCount_(packets),
      writable_(writable) {}

AudioFile::~AudioFile() {
    close();
}

std::unique_ptr<AudioFile> AudioFile::create(const std::string& path, const AudioStreamDescription& format,
                                             AudioStatus* status) {
    // These refusals come before O_TRUNC below, so a bad format does not erase an existing file.
    // The floor comparison turns down fractional rates such as 44100.5, and also NaN, which is
    // unequal to itself.
    if (path.empty() || !format.isSupportedLinearPcm() || format.isFloat() ||
        format.sampleRate != std::floor(format.sampleRate)) {
        setFileStatus(status, path.empty() ? AudioStatus::InvalidParameter : AudioStatus::UnsupportedFormat);
        return nullptr;
    }
    // Opened for reading as well, so packets just written can be read back through readPackets().
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        setFileStatus(status, errno == ENOENT ? AudioStatus::FileNotFound : AudioStatus::IoError);
        return nullptr;
    }
    const auto header = wave::canonicalHeader(format, 0);
    if (!pwriteAll(fd, header.data(), header.size(), 0)) {
        ::close(fd);
        setFileStatus(status, AudioStatus::IoError);
        return nullptr;
    }
    setFileStatus(status, AudioStatus::Ok);
    return std::unique_ptr<AudioFile>(new AudioFile(fd, path, format, header.size(), 0, true));
}

std::unique_ptr<AudioFile> AudioFile::open(const std::string& path, AudioStatus* status) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setFileStatus(status, errno == ENOENT ? AudioStatus::FileNotFound : AudioStatus::IoError);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        setFileStatus(status, AudioStatus::InvalidFile);
        return nullptr;
    }
    wave::Layout layout;
    const AudioStatus parsed = wave::parse(
        [fd](uint64_t offset, void* out, size_t length) { return preadAll(fd, out, length, offset); },
        uint64_t(st.st_size), &layout);
    if (parsed != AudioStatus::Ok) {
        ::close(fd);
        setFileStatus(status, parsed);
        return nullptr;
    }
    setFileStatus(status, AudioStatus::Ok);
    // Integer division drops a trailing part of a packet: 1003 data bytes at 4 bytes per packet
    // make 250 packets.
    const int64_t packets = int64_t(layout.dataBytes / layout.format.bytesPerPacket);
    return std::unique_ptr<AudioFile>(
        new AudioFile(fd, path, layout.format, layout.dataOffset, packets, false));
}

AudioStatus AudioFile::writePackets(int64_t startPacket, uint32_t packetCount, const void* data) {
    if (fd_ < 0)
        return AudioStatus::FileClosed;
    if (!writable_ || startPacket < 0 || startPacket > packetCount_ || (packetCount > 0 && data == nullptr))
        return AudioStatus::InvalidParameter;
    const uint64_t bytes = uint64_t(packetCount) * format_.bytesPerPacket;
    // An overwrite inside the file leaves the count alone: with 100 packets, 20 written at 50 keep
    // it at 100, while 20 written at 90 raise it to 110.
    const int64_t end = std::max<int64_t>(packetCount_, startPacket + packetCount);
    if (uint64_t(end) * format_.bytesPerPacket > wave::kMaxDataBytes)
        return AudioStatus::FileTooLarge;
    const uint64_t offset = dataOffset_ + uint64_t(startPacket) * format_.bytesPerPacket;
    const uint64_t previousLength = dataOffset_ + uint64_t(packetCount_) * format_.bytesPerPacket;
    if (!pwriteAll(fd_, data, bytes, offset)) {
        // Keep the file as it was: a partial write past the old end would
        // otherwise leave bytes the header does not account for.
        if (::ftruncate(fd_, off_t(previousLength)) != 0) { /* the header still bounds what is read */
        }
        return AudioStatus::IoError;
    }
    // The new count must be in place before patchSizes(), which derives the sizes from
    // packetCount_; the old one is kept in case patching fails.
    const int64_t previousCount = packetCount_;
    packetCount_ = end;
    if (const AudioStatus s = patchSizes(); s != AudioStatus::Ok) {
        packetCount_ = previousCount;
        if (::ftruncate(fd_, off_t(previousLength)) != 0) { /* as above */
        }
        return s;
    }
    return AudioStatus::Ok;
}

AudioStatus AudioFile::readPackets(int64_t startPacket, uint32_t* ioPacketCount, void* out) {
    if (ioPacketCount == nullptr)
        return AudioStatus::InvalidParameter;
    // The request is saved and the count zeroed first, so that each early return below reports no
    // packets read.
    const uint32_t wanted = *ioPacketCount;
    *ioPacketCount = 0;
    if (fd_ < 0)
        return AudioStatus::FileClosed;
    if (startPacket < 0 || (wanted > 0 && out == nullptr))
        return AudioStatus::InvalidParameter;
    if (startPacket >= packetCount_)
        return AudioStatus::Ok;
    // The minimum is taken in 64 bits and cannot exceed `wanted`, so the cast loses nothing.
    // Asking for 50 packets at 80 of 100 reads 20.
    const uint32_t count = uint32_t(std::min<int64_t>(wanted, packetCount_ - startPacket));
    if (!preadAll(fd_, out, size_t(count) * format_.bytesPerPacket,
                  dataOffset_ + uint64_t(startPacket) * format_.bytesPerPacket))
        return AudioStatus::IoError; // the file shrank under us
    *ioPacketCount = count;
    return AudioStatus::Ok;
}

// Rewrites just the two size fields, with bytes from a fresh header for the present packetCount_.
// The cast relies on writePackets() having checked the total against wave::kMaxDataBytes.
AudioStatus AudioFile::patchSizes() {
    const uint32_t dataBytes = uint32_t(uint64_t(packetCount_) * format_.bytesPerPacket);
    const auto header = wave::canonicalHeader(format_, dataBytes);
    // RIFF size at 4 and data size at 40.
    if (!pwriteAll(fd_, header.data() + 4, 4, 4) || !pwriteAll(fd_, header.data() + 40, 4, 40))
        return AudioStatus::IoError;
    return AudioStatus::Ok;
}

AudioStatus AudioFile::close() {
    if (fd_ < 0)
        return AudioStatus::Ok;
    AudioStatus result = AudioStatus::Ok;
    if (::close(fd_) != 0)
        result = AudioStatus::IoError;
    // Cleared even when ::close failed: the number must not be closed again, as the system may
    // have given it to another file by then.
    fd_ = -1;
    return result;
}

} // namespace platform
