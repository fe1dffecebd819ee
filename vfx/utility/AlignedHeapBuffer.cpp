/*
 * Holds one heap block aligned to blockAlignment and resizes it by allocating, copying and
 * freeing, because realloc would not promise that alignment.
 */
#include "vfx/utility/AlignedHeapBuffer.h"

#include "vfx/utility/Assert.h"
#include "vfx/utility/Constants.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace VFX::Utility {

AlignedHeapBuffer::~AlignedHeapBuffer()
{
    std::free(begin_);
}

bool AlignedHeapBuffer::resize(std::size_t size)
{
    if (size == 0) {
        std::free(begin_);
        begin_ = end_ = nullptr;
        return true;
    }
    void* block = nullptr;
    if (::posix_memalign(&block, Constants::blockAlignment, size) != 0)
        return false;
    VFX_ASSERT(reinterpret_cast<std::uintptr_t>(block) % Constants::vectorAlignment == 0,
        "Aligned allocation misaligned.");
    // Growing from 64 to 256 bytes copies 64 and leaves the other 192 uninitialised; shrinking
    // copies only the new size.
    if (begin_ != nullptr)
        std::memcpy(block, begin_, std::min(size, this->size()));
    std::free(begin_);
    begin_ = static_cast<std::byte*>(block);
    end_ = begin_ + size;
    return true;
}

} // namespace VFX::Utility
