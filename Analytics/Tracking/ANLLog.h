#pragma once
// Builds the SDK's log lines: "AppAnalytics 3.12 <operation> (<file>:<line>): <text>"
// and hands them to the shared logger at the given level.

#include "Analytics/Tracking/ANLLogger.h"

#include <memory>
#include <string>

namespace anl {

inline constexpr const char* kProductName = "AppAnalytics";
inline constexpr const char* kVersion = "3.12";

// The operation's short qualified name ("ANL::trackerWithName") from a
// compiler-provided signature.
std::string operationName(const char* prettyFunction);
// The prefix and the text, as the logger receives it.
std::string formatLine(const char* prettyFunction, const char* file, int line, const std::string& text);
// Sends a finished line to `logger` at `level` (nothing for a null logger).
void logTo(const std::shared_ptr<ANLLogger>& logger, ANLLogLevel level, const std::string& line);
// Whether the shared logger writes lines of `level` (to skip building lines nobody reads).
bool wants(ANLLogLevel level);
// Sends a line to the shared logger (anl::sharedLogger()).
void log(ANLLogLevel level, const std::string& line);

} // namespace anl

#define ANL_LOG_AT(level, text) ::anl::log(level, ::anl::formatLine(__PRETTY_FUNCTION__, __FILE__, __LINE__, (text)))
#define ANL_LOG_ERROR(text) ANL_LOG_AT(ANLLogLevel::Error, text)
#define ANL_LOG_WARNING(text) ANL_LOG_AT(ANLLogLevel::Warning, text)
#define ANL_LOG_INFO(text) ANL_LOG_AT(ANLLogLevel::Info, text)
#define ANL_LOG_VERBOSE(text) ANL_LOG_AT(ANLLogLevel::Verbose, text)
