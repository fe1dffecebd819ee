#pragma once
// A whole file mapped read-only. The mapping is owned: it is unmapped exactly
// once, and moving it leaves the source empty.

#include <cstddef>

namespace VFX::Utility {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the file at path; an empty mapping when it is missing, empty, not a
    // regular file or cannot be mapped (then "Failed to mmap file %s (errno:
    // %d)" is logged). The descriptor is closed right after mapping. The
    // process's file-creation mask is never touched.
    static MappedFile map(const char* path);

    const unsigned char* data() const { return begin_; }
    std::size_t size() const { return size_; }
    bool empty() const { return begin_ == nullptr; }

private:
    MappedFile(const unsigned char* begin, std::size_t size) : begin_(begin), size_(size) {}
    void unmap();

    const unsigned char* begin_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace VFX::Utility
