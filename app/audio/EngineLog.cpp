/*
 * Formats a printf-style line and strips one trailing line break before writing it; a text ending
 * in two keeps one.
 */
#include "app/audio/EngineLog.h"

#include "platform/foundation/Log.h"

#include <cstdarg>
#include <string>

namespace app {

void engineLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = platform::Log::formatList(format, args);
    va_end(args);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    platform::Log::write(line);
}

} // namespace app
