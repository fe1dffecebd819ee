#pragma once
// One heap block whose start is aligned for the engine's vector loops and FFT.

#include <cstddef>

namespace VFX::Utility {

class AlignedHeapBuffer {
public:
    AlignedHeapBuffer() = default;
    ~AlignedHeapBuffer();
    AlignedHeapBuffer(const AlignedHeapBuffer&) = delete;
    AlignedHeapBuffer& operator=(const AlignedHeapBuffer&) = delete;
    AlignedHeapBuffer(AlignedHeapBuffer&& other) noexcept { swap(other); }
    AlignedHeapBuffer& operator=(AlignedHeapBuffer&& other) noexcept
    {
        AlignedHeapBuffer taken(static_cast<AlignedHeapBuffer&&>(other));
        swap(taken);
        return *this;
    }
    void swap(AlignedHeapBuffer& other) noexcept
    {
        std::byte* begin = begin_;
        std::byte* end = end_;
        begin_ = other.begin_;
        end_ = other.end_;
        other.begin_ = begin;
        other.end_ = end;
    }

    // Size 0 frees the block. Otherwise the block is reallocated keeping its
    // contents; false (block unchanged) when memory is short.
    bool resize(std::size_t size);

    std::byte* begin() const { return begin_; }
    std::byte* end() const { return end_; }
    std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }

private:
    std::byte* begin_ = nullptr;
    std::byte* end_ = nullptr;
};

} // namespace VFX::Utility
