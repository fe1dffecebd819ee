#pragma once
// Internal: memory for small items that one thread makes and another frees,
// such as a block queued by a producer and freed by the worker that ran it.
// The general allocator serves that pattern through its shared state (the
// producer refills from it under a lock, again and again). Here each thread
// keeps the blocks it made: one freed on another thread goes back to its
// maker's return list with one atomic step, and the maker takes that whole
// list back at once when its own blocks run out. A thread keeps a bounded
// number for reuse; the rest go back to the general allocator. The keeping of
// a thread that ends passes to the next thread that starts making items.

#include <cstddef>

namespace platform::handoff {

// Items of up to this many bytes are kept for reuse; larger ones are not.
// Items are aligned for any type of up to 8 bytes' alignment.
constexpr size_t kItemSize = 56;

void* allocate(size_t size);
void deallocate(void* item) noexcept;

} // namespace platform::handoff
