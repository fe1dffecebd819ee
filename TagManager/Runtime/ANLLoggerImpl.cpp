/*
 * Forwards each analytics message to TAGLog at the same level and works out the reported level
 * from TAGLog's current one, so no level is stored here.
 */
#include "TagManager/Runtime/ANLLoggerImpl.h"

#include "TagManager/Util/TAGLog.h"

void ANLLoggerImpl::verbose(const std::string& message) { TAGLog::verbose(message); }
void ANLLoggerImpl::info(const std::string& message) { TAGLog::info(message); }
void ANLLoggerImpl::warning(const std::string& message) { TAGLog::warning(message); }
void ANLLoggerImpl::error(const std::string& message) { TAGLog::error(message); }

ANLLogLevel ANLLoggerImpl::logLevel() const { return anlLogLevelFromTagLogLevel(TAGLog::logLevel()); }

void ANLLoggerImpl::setLogLevel(ANLLogLevel) {
    TAGLog::warning("GA uses TM logger. Please use TAGManager.logger.logLevel instead.");
}

// Levels 0 and 1 both give Verbose; a number outside 0 to 4, negative ones included, gives None.
ANLLogLevel ANLLoggerImpl::anlLogLevelFromTagLogLevel(int tagLevel) {
    switch (tagLevel) {
    case 0:
    case 1: return ANLLogLevel::Verbose;
    case 2: return ANLLogLevel::Info;
    case 3: return ANLLogLevel::Warning;
    case 4: return ANLLogLevel::Error;
    default: return ANLLogLevel::None;
    }
}
