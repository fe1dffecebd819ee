#pragma once
// Cheap identity of the calling thread, for the thread checks and their messages.

#include <string>
#include <sys/types.h>

namespace platform {

pid_t currentThreadId(); // cached kernel thread id
bool isInitialThread();  // the process's first thread

// "thread 'name' (tid N)" for a thread of this process, for diagnostics;
// the process's first thread is marked as the main thread.
std::string describeThread(pid_t thread);
std::string describeCallingThread();

} // namespace platform
