#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/ProcessInfo.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <unistd.h>

#include <sys/syscall.h>

namespace platform {
namespace {

struct LogState {
    platform::Mutex lock;
    std::function<void(const std::string&)> sink WT_GUARDED_BY(lock);
};

LogState& logState() {
    static LogState* s = new LogState; // usable until the very end of the process
    return *s;
}

} // namespace

std::string Log::formatLine(std::string_view message) {
    // Kept for the whole process: lines may still be written from exit handlers.
    static const std::string& name = *new std::string(ProcessInfo::processName());
    const double now = Clock::unixNow();
    const double seconds = std::floor(now);
    const time_t whole = time_t(seconds);
    tm parts{};
    localtime_r(&whole, &parts);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    char prefix[160];
    std::snprintf(prefix, sizeof prefix, "%s.%03d %s[%d:%ld] ", stamp, int((now - seconds) * 1000),
                  name.c_str(), int(::getpid()), long(::syscall(SYS_gettid)));
    return prefix + std::string(message);
}

void Log::write(std::string_view message) {
    const std::string line = formatLine(message);
    platform::MutexLock guard(logState().lock);
    if (logState().sink) {
        logState().sink(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::string Log::formatList(const char* format, va_list arguments) {
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(message.data(), message.size() + 1, format, arguments);
    return message;
}

void Log::writeFormat(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string message = formatList(format, arguments);
    va_end(arguments);
    write(message);
}

void Log::setSink(std::function<void(const std::string&)> sink) {
    platform::MutexLock guard(logState().lock);
    logState().sink = std::move(sink);
}

} // namespace platform
