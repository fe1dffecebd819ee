#pragma once
// The cloud SDK's levelled logger. Every component logs through the default
// logger, which prints only errors unless its level is raised. Lines read
// "CLDiOSSDKv2 [<label>] <message>"; the CLDLog macro puts the caller's
// file name, line and function in front of the message.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

enum CLDLogLevel : int32_t {
    CLDLogLevelNone = 0,
    CLDLogLevelError = 1,
    CLDLogLevelWarn = 2,
    CLDLogLevelInfo = 3,
    CLDLogLevelDebug = 4,
    CLDLogLevelVerbose = 5,
};

class CLDLogger {
public:
    CLDLogger() = default; // level 0: only level-0 messages print

    // The process-wide logger, made on first use with level Error.
    static const std::shared_ptr<CLDLogger>& defaultLogger();

    int32_t logLevel() const { return logLevel_.load(std::memory_order_relaxed); }
    void setLogLevel(int32_t level) { logLevel_.store(level, std::memory_order_relaxed); }

    // printf-style; prints when the logger's level is at least the message's.
    void log(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // "Error", "Warn", "Info", "Debug", "Verbose", or "?" for any other level.
    static std::string logLevelLabel(int32_t level);

private:
    // Any thread may log while another changes the level.
    std::atomic<int32_t> logLevel_{CLDLogLevelNone};
};

// The last path component of a source path, for the message prefix.
constexpr const char* CLDSourceFileName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/')
            name = p + 1;
    return name;
}

// Logs on the default logger with the "<file> line:<n> | <function> | " prefix.
#define CLDLog(level, format, ...)                                                                           \
    CLDLogger::defaultLogger()->log((level), "%s line:%d | %s | " format, CLDSourceFileName(__FILE__),       \
                                    __LINE__, __PRETTY_FUNCTION__ __VA_OPT__(, ) __VA_ARGS__)
