#pragma once
// The logger the tag manager starts with: one platform log line per message
// that its level lets through (warnings and errors by default). Levels
// compare as unsigned numbers, so any negative level silences everything.

#include "TagManager/Util/TAGLog.h"

#include <atomic>

class TAGDefaultLogger : public TAGLogger {
public:
    void error(const std::string& message) override;
    void warning(const std::string& message) override;
    void info(const std::string& message) override;
    void debug(const std::string& message) override;
    void verbose(const std::string& message) override;
    void setLogLevel(int level) override { level_ = level; }
    int logLevel() const override { return level_; }

private:
    void write(int messageLevel, const char* levelWord, const std::string& message) const;

    std::atomic<int> level_{kTAGLogLevelWarning};
};
