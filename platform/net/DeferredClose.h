#pragma once
// Closes a descriptor only after the current thread's run loop has dropped its
// interest in it (two loop passes later). The loop registers descriptors with
// the kernel lazily; closing at once would let a new socket reuse the number
// while the loop still believes the old registration stands, and the new
// socket would never be watched. A socket is shut down at once, so the peer
// (or a client of a listening socket) sees the end without waiting.

namespace platform {

void closeAfterRunLoopSync(int fd);

} // namespace platform
