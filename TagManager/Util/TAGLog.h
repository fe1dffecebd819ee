#pragma once
// The tag manager's one log facade. Every message goes to the current logger,
// by default a TAGDefaultLogger that writes "TagManager <level>: <message>"
// lines to the platform log when its level lets the message through.

#include <memory>
#include <string>
#include <string_view>

// Levels, lowest first; a logger writes messages at its level and above.
enum TAGLogLevel : int {
    kTAGLogLevelVerbose = 0,
    kTAGLogLevelDebug = 1,
    kTAGLogLevelInfo = 2,
    kTAGLogLevelWarning = 3,
    kTAGLogLevelError = 4,
    kTAGLogLevelNone = 5,
};

// Loggers are called from any thread, and may be called while the tag manager
// holds one of its own locks (a line is written where its cause is known): a
// logger records the line and returns; it never calls into the tag manager.
class TAGLogger {
public:
    virtual ~TAGLogger() = default;
    virtual void error(const std::string& message) = 0;
    virtual void warning(const std::string& message) = 0;
    virtual void info(const std::string& message) = 0;
    virtual void debug(const std::string& message) = 0;
    virtual void verbose(const std::string& message) = 0;
    virtual void setLogLevel(int level) = 0;
    virtual int logLevel() const = 0;
};

class TAGLog {
public:
    TAGLog() = delete;

    static void error(const std::string& message);
    static void warning(const std::string& message);
    static void info(const std::string& message);
    static void debug(const std::string& message);
    static void verbose(const std::string& message);

    // printf-style forms.
    static void errorFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void warningFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void infoFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void debugFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Null drops every message until another logger is set.
    static void setLogger(std::shared_ptr<TAGLogger> logger);
    static std::shared_ptr<TAGLogger> logger();
    // The current logger's level; kTAGLogLevelNone without a logger.
    static int logLevel();
};
