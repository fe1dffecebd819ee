/*
 * Wraps a POSIX descriptor that has one owner at a time. Moves hand it over and leave the source
 * closed, while destruction, reopening and move assignment first close whatever is held.
 */
#include "vfx/utility/FileStream.h"

#include "vfx/utility/Assert.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace VFX::Utility::File {

// A destructor cannot report the result of close(), so call close() beforehand when delayed write
// errors matter.
Stream::~Stream()
{
    close();
}

Stream::Stream(Stream&& other) noexcept
    : handle_(other.handle_)
{
    other.handle_ = invalidHandle;
}

Stream& Stream::operator=(Stream&& other) noexcept
{
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = invalidHandle;
    }
    return *this;
}

bool Stream::open(const char* path, int flags)
{
    close();
    handle_ = ::open(path, flags | O_CLOEXEC, 0666);
    return handle_ != invalidHandle;
}

bool Stream::close()
{
    if (handle_ == invalidHandle)
        return true;
    // The descriptor is released even when close reports an error (Linux).
    const bool closed = ::close(handle_) == 0 || errno == EINTR;
    handle_ = invalidHandle;
    return closed;
}

std::size_t Stream::write(const void* bytes, std::size_t count)
{
    VFX_ASSERT(isOpen(), "No file open");
    const auto* cursor = static_cast<const char*>(bytes);
    std::size_t stored = 0;
    while (stored < count) {
        // If 300 of 1000 bytes are accepted, the next pass asks for 700 from offset 300. A zero
        // result or an error other than EINTR ends the loop.
        const ssize_t result = ::write(handle_, cursor + stored, count - stored);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            break;
        stored += static_cast<std::size_t>(result);
    }
    return stored;
}

bool Stream::seek(std::int64_t offset, int origin)
{
    return ::lseek(handle_, offset, origin) != -1;
}

bool Stream::truncate(std::uint64_t length)
{
    return ::ftruncate(handle_, static_cast<off_t>(length)) == 0;
}

} // namespace VFX::Utility::File
