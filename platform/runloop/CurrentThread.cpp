/*
 * Identifies threads by kernel id; on Linux the process's first thread has the process id.
 */
#include "platform/runloop/CurrentThread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

pid_t currentThreadId() {
    thread_local const pid_t id = pid_t(::syscall(SYS_gettid));
    return id;
}

bool isInitialThread() {
    return currentThreadId() == ::getpid();
}

} // namespace platform
