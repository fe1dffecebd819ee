/*
 * Routes each message to one process-wide logger. The plain and the printf-style forms both end in
 * send, which fetches the current logger under a lock and calls the chosen method once the lock is
 * released. Setting the logger and asking its level go through the same lock, so the logger can be
 * swapped while other threads log.
 */
#include "TagManager/Util/TAGLog.h"
#include "platform/foundation/Mutex.h"

#include "TagManager/Util/TAGDefaultLogger.h"
#include "platform/foundation/Log.h"

#include <cstdarg>
#include <mutex>

namespace {

platform::Mutex gLoggerLock;

std::shared_ptr<TAGLogger>& currentLogger() WT_REQUIRES(gLoggerLock) {
    // Never destroyed: read on any thread until the process ends.
    static auto* logger = new std::shared_ptr<TAGLogger>(std::make_shared<TAGDefaultLogger>());
    return *logger;
}

using Method = void (TAGLogger::*)(const std::string&);

void send(Method method, const std::string& message) {
    // The shared_ptr copy keeps the logger alive through the call even if setLogger replaces it
    // meanwhile. A null logger drops the message here.
    if (auto logger = TAGLog::logger()) ((*logger).*method)(message);
}

void sendList(Method method, const char* format, va_list arguments) {
    // Formatting happens before the logger is asked, so its cost is paid even for a line the level
    // then drops.
    send(method, platform::Log::formatList(format, arguments));
}

} // namespace

void TAGLog::error(const std::string& message) { send(&TAGLogger::error, message); }
void TAGLog::warning(const std::string& message) { send(&TAGLogger::warning, message); }
void TAGLog::info(const std::string& message) { send(&TAGLogger::info, message); }
void TAGLog::debug(const std::string& message) { send(&TAGLogger::debug, message); }
void TAGLog::verbose(const std::string& message) { send(&TAGLogger::verbose, message); }

// A variadic function cannot forward its "..." to another function, so each form passes a va_list,
// and va_end has to follow in the same function.
#define TAG_LOG_FORMAT(name, method)                                                                               \
    void TAGLog::name(const char* format, ...) {                                                                   \
        va_list arguments;                                                                                         \
        va_start(arguments, format);                                                                               \
        sendList(&TAGLogger::method, format, arguments);                                                           \
        va_end(arguments);                                                                                         \
    }
TAG_LOG_FORMAT(errorFormat, error)
TAG_LOG_FORMAT(warningFormat, warning)
TAG_LOG_FORMAT(infoFormat, info)
TAG_LOG_FORMAT(debugFormat, debug)
#undef TAG_LOG_FORMAT

void TAGLog::setLogger(std::shared_ptr<TAGLogger> logger) {
    platform::MutexLock guard(gLoggerLock);
    currentLogger() = std::move(logger);
}

std::shared_ptr<TAGLogger> TAGLog::logger() {
    platform::MutexLock guard(gLoggerLock);
    return currentLogger();
}

int TAGLog::logLevel() {
    auto logger = TAGLog::logger();
    // None is 5, above the error level 4, so a missing logger reads as one that lets nothing
    // through.
    return logger ? logger->logLevel() : kTAGLogLevelNone;
}
