#pragma once
// Lets the analytics layer log through the tag manager's logger while a
// container uses analytics: its levels follow the tag manager's.

#include "Analytics/Tracking/ANLLogger.h"

class ANLLoggerImpl : public ANLLogger {
public:
    void verbose(const std::string& message) override;
    void info(const std::string& message) override;
    void warning(const std::string& message) override;
    void error(const std::string& message) override;
    ANLLogLevel logLevel() const override;
    // Ignored (logged): the tag manager's logger level rules.
    void setLogLevel(ANLLogLevel level) override;

    static ANLLogLevel anlLogLevelFromTagLogLevel(int tagLevel);
};
