#pragma once
// The analytics logger: every line of the SDK goes through the logger that the
// entry point hands on (ANL::sharedLogger()). Messages arrive finished; the logger
// only decides, by its level, whether to write them. It is called from any
// thread, possibly while the SDK holds one of its locks: it records the line and
// returns, and never calls into the SDK.

#include "platform/foundation/Mutex.h"
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

enum class ANLLogLevel : uint32_t { None = 0, Error = 1, Warning = 2, Info = 3, Verbose = 4 };

class ANLLogger {
public:
    virtual ~ANLLogger() = default;
    virtual void verbose(const std::string& message) = 0;
    virtual void info(const std::string& message) = 0;
    virtual void warning(const std::string& message) = 0;
    virtual void error(const std::string& message) = 0;
    virtual ANLLogLevel logLevel() const = 0;
    virtual void setLogLevel(ANLLogLevel level) = 0;
};

// Writes "VERBOSE: ", "INFO: ", "WARNING: " or "ERROR: " plus the message as one
// line of the system log, when the level allows it (warnings and errors by default).
class ANLDefaultLogger : public ANLLogger {
public:
    using Sink = std::function<void(const std::string& line)>;

    // An empty sink writes to the platform log.
    explicit ANLDefaultLogger(Sink sink = {});

    void verbose(const std::string& message) override;
    void info(const std::string& message) override;
    void warning(const std::string& message) override;
    void error(const std::string& message) override;
    ANLLogLevel logLevel() const override;
    void setLogLevel(ANLLogLevel level) override;

private:
    void write(ANLLogLevel lineLevel, const char* tag, const std::string& message);

    Sink sink_;
    mutable platform::Mutex mutex_;
    ANLLogLevel level_ WT_GUARDED_BY(mutex_) = ANLLogLevel::Warning;
};
