/*
 * Formats a printf-style message and writes it to the platform log as one labelled line. A message
 * above the logger's level returns before any formatting is done.
 */
#include "CLDCore/Utility/CLDLogger.h"

#include "platform/foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

const std::shared_ptr<CLDLogger>& CLDLogger::defaultLogger() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* logger = new std::shared_ptr<CLDLogger>([] {
        auto made = std::make_shared<CLDLogger>();
        made->setLogLevel(CLDLogLevelError);
        return made;
    }());
    return *logger;
}

void CLDLogger::log(int32_t level, const char* format, ...) {
    if (logLevel() < level)
        return;
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    va_copy(measuring, arguments);
    // This pass only measures. It uses up the list it is given, so it works on a copy and leaves
    // the original for the second pass.
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    // One extra byte holds the terminator, so "abc" measures 3 and gets 4. On a negative length, a
    // formatting failure, the message stays empty and only the prefix is written.
    std::vector<char> message(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
    if (length > 0)
        std::vsnprintf(message.data(), message.size(), format, arguments);
    va_end(arguments);
    platform::Log::write("CLDiOSSDKv2 [" + logLevelLabel(level) + "] " + message.data());
}

std::string CLDLogger::logLevelLabel(int32_t level) {
    switch (level) {
    case CLDLogLevelError:
        return "Error";
    case CLDLogLevelWarn:
        return "Warn";
    case CLDLogLevelInfo:
        return "Info";
    case CLDLogLevelDebug:
        return "Debug";
    case CLDLogLevelVerbose:
        return "Verbose";
    default:
        return "?";
    }
}
