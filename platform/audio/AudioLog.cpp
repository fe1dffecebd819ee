#include "platform/audio/AudioLog.h"

#include "platform/foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace platform {

void audioLog(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    Log::write(std::string("audio: ") + line);
}

} // namespace platform
