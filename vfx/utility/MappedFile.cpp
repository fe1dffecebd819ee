/*
 * Maps a whole file read-only and ties the mapping to one object. A null begin_ marks the empty
 * state: map returns it on failure, moves leave it behind and unmap skips it, so no mapping is
 * released twice.
 */
#include "vfx/utility/MappedFile.h"

#include "vfx/utility/Assert.h"
#include "vfx/utility/Log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VFX::Utility {

MappedFile::~MappedFile()
{
    unmap();
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : begin_(other.begin_)
    , size_(other.size_)
{
    other.begin_ = nullptr;
    other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        unmap();
        begin_ = other.begin_;
        size_ = other.size_;
        other.begin_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

void MappedFile::unmap()
{
    if (begin_ == nullptr)
        return;
    // VFX_VERIFY evaluates its condition in every build, so the munmap call inside it is not
    // compiled out.
    VFX_VERIFY(::munmap(const_cast<unsigned char*>(begin_), size_) == 0);
    begin_ = nullptr;
    size_ = 0;
}

MappedFile MappedFile::map(const char* path)
{
    // Non-blocking so that a FIFO in place of the file cannot stall the open.
    const int handle = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    void* begin = MAP_FAILED;
    std::size_t size = 0;
    int error = errno;
    if (handle != -1) {
        struct stat status {};
        // mmap rejects a zero length, so only regular files with content get as far as mapping.
        if (::fstat(handle, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
            size = static_cast<std::size_t>(status.st_size);
            // Populated at once: the whole file is about to be read anyway.
            begin = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, handle, 0);
        }
        // Taken before close, which may overwrite errno.
        error = errno;
        ::close(handle);
    }
    if (begin == MAP_FAILED) {
        log("Failed to mmap file %s (errno: %d)", path, error);
        // Logging may change errno, so the saved value is put back for the caller.
        errno = error;
        return {};
    }
    return MappedFile(static_cast<const unsigned char*>(begin), size);
}

} // namespace VFX::Utility
