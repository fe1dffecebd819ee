#include "app/audio/EngineLog.h"

#include "platform/foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace app {

void engineLog(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string line(text);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    platform::Log::write(line);
}

} // namespace app
