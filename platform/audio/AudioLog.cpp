/*
 * Formats printf-style arguments into one string and hands it to the platform log behind an
 * "audio: " prefix.
 */
#include "platform/audio/AudioLog.h"

#include "platform/foundation/Log.h"

#include <cstdarg>
#include <string>

namespace platform {

void audioLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string message = Log::formatList(format, args);
    va_end(args);
    Log::write("audio: " + message);
}

} // namespace platform
