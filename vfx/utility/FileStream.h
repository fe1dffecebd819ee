#pragma once
// One POSIX file descriptor with the few operations the WAVE writer needs.

#include <cstddef>
#include <cstdint>

namespace VFX::Utility::File {

class Stream {
public:
    static constexpr int invalidHandle = -1;

    Stream() = default;
    ~Stream();
    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&& other) noexcept;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Opens with permission bits 0666 (before the umask); false on failure.
    bool open(const char* path, int flags);
    // False when the system reports an error (delayed write errors surface here).
    bool close();
    bool isOpen() const { return handle_ != invalidHandle; }

    // Writes as much as the system accepts, retrying interrupted and short
    // writes; returns the bytes stored (fewer than asked when the device is full
    // or a write fails).
    std::size_t write(const void* bytes, std::size_t count);
    bool seek(std::int64_t offset, int origin);
    bool truncate(std::uint64_t length);

private:
    int handle_ = invalidHandle;
};

} // namespace VFX::Utility::File
