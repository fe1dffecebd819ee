/*
 * Turns each finished message into a tagged line and hands it to the sink given at construction,
 * or to the platform log without one. The four severity methods all go through write(), which
 * filters by level. The mutex guards the level alone, not the output.
 */
#include "Analytics/Tracking/ANLLogger.h"

#include "platform/foundation/Log.h"

ANLDefaultLogger::ANLDefaultLogger(Sink sink) : sink_(std::move(sink)) {}

void ANLDefaultLogger::verbose(const std::string& message) { write(ANLLogLevel::Verbose, "VERBOSE: ", message); }
void ANLDefaultLogger::info(const std::string& message) { write(ANLLogLevel::Info, "INFO: ", message); }
void ANLDefaultLogger::warning(const std::string& message) { write(ANLLogLevel::Warning, "WARNING: ", message); }
void ANLDefaultLogger::error(const std::string& message) { write(ANLLogLevel::Error, "ERROR: ", message); }

ANLLogLevel ANLDefaultLogger::logLevel() const {
    platform::MutexLock lock(mutex_);
    return level_;
}

void ANLDefaultLogger::setLogLevel(ANLLogLevel level) {
    platform::MutexLock lock(mutex_);
    level_ = level;
}

void ANLDefaultLogger::write(ANLLogLevel lineLevel, const char* tag, const std::string& message) {
    // A line is written when the logger's level is at least the line's level.
    if (static_cast<uint32_t>(logLevel()) < static_cast<uint32_t>(lineLevel)) return;
    std::string line = tag + message;
    // The level's lock is already released here, so a sink may call logLevel() or setLogLevel() on
    // this logger.
    if (sink_) {
        sink_(line);
    } else {
        platform::Log::write(line);
    }
}
