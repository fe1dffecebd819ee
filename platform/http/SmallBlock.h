#pragma once
// The largest block the C library's allocator serves as a small one, from
// the thread's own cache. A request of about a kilobyte or more takes its
// slow path instead, at every allocation (which first sweeps the heap's
// freed small blocks together) and at every free: a few hundred
// instructions for each block made per request. The blocks every request
// makes are kept within it.
// Internal to platform/http.

#include <cstddef>

namespace platform::http_detail {

inline constexpr size_t kSmallBlockBytes = 1000;
// What a shared pointer's count adds to an object made with it in one block.
inline constexpr size_t kSharedCountBytes = 16;

} // namespace platform::http_detail
