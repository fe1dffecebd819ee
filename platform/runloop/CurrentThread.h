#pragma once
// Internal: cheap identity of the calling thread.

#include <sys/types.h>

namespace platform {

pid_t currentThreadId(); // cached kernel thread id
bool isInitialThread();  // the process's first thread

} // namespace platform
