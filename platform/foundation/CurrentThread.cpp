#include "platform/foundation/CurrentThread.h"

#include <fstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

pid_t currentThreadId() {
    thread_local const pid_t id = pid_t(::syscall(SYS_gettid));
    return id;
}

// Cached like the thread id (the wait of every pool worker asks): a forked
// child's thread keeps the identity its parent's thread had.
bool isInitialThread() {
    thread_local const bool initial = currentThreadId() == ::getpid();
    return initial;
}

std::string describeThread(pid_t thread) {
    std::string name;
    std::ifstream comm("/proc/self/task/" + std::to_string(thread) + "/comm");
    if (!std::getline(comm, name))
        name = "ended";
    std::string description = "thread '" + name + "' (tid " + std::to_string(thread);
    if (thread == ::getpid())
        description += ", the main thread";
    return description + ")";
}

std::string describeCallingThread() {
    return describeThread(currentThreadId());
}

} // namespace platform
