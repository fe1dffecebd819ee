#include "platform/audio/AudioLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace platform {

void audioLog(const char* format, ...) {
    static std::mutex lock;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard guard(lock);
    std::fprintf(stderr, "audio: %s\n", line);
}

} // namespace platform
