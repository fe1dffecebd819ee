#pragma once
// Carving typed views out of one aligned block. The same carving code runs
// twice: once on a measuring cursor, which only counts the bytes a layout
// needs, then on the real block, so size and layout can never disagree.

#include "vfx/utility/Assert.h"
#include "vfx/utility/Constants.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>

namespace VFX::Utility {

class Storage {
public:
    // A cursor over real memory; begin must be aligned to blockAlignment.
    Storage(std::byte* begin, std::byte* end)
        : begin_(reinterpret_cast<std::uintptr_t>(begin))
        , end_(reinterpret_cast<std::uintptr_t>(end))
        , start_(begin_)
        , measuring_(false)
    {
    }

    // A cursor that only counts (starting at a blockAlignment boundary).
    static Storage measuring() { return Storage(); }

    // A value-initialised view of count elements starting at the next
    // alignment boundary; stops the process when it does not fit.
    template <class T>
    std::span<T> carve(std::size_t count, std::size_t alignment = Constants::vectorAlignment)
    {
        static_assert(std::is_trivially_destructible_v<T>);
        VFX_ASSERT(alignment <= Constants::blockAlignment && alignment % alignof(T) == 0, "Invalid size.");
        const std::uintptr_t start = (begin_ + alignment - 1) / alignment * alignment;
        const std::size_t bytes = count * sizeof(T);
        VFX_ASSERT(start >= begin_ && start <= end_ && bytes <= end_ - start, "Not enough shared storage space.");
        begin_ = start + bytes;
        if (measuring_)
            return {};
        T* first = reinterpret_cast<T*>(start);
        std::uninitialized_value_construct_n(first, count);
        return {first, count};
    }

    std::size_t consumed() const { return begin_ - start_; }
    std::size_t remaining() const { return end_ - begin_; }

private:
    Storage()
        : begin_(0)
        , end_(std::numeric_limits<std::uintptr_t>::max())
        , start_(0)
        , measuring_(true)
    {
    }

    std::uintptr_t begin_;
    std::uintptr_t end_;
    std::uintptr_t start_;
    bool measuring_;
};

} // namespace VFX::Utility
