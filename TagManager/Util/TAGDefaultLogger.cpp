#include "TagManager/Util/TAGDefaultLogger.h"

#include "platform/foundation/Log.h"

void TAGDefaultLogger::write(int messageLevel, const char* levelWord, const std::string& message) const {
    // Verbose lines need exactly level 0; the others need a level at or below
    // their own, read unsigned so that a negative level passes nothing.
    auto level = static_cast<unsigned>(level_.load());
    bool allowed = messageLevel == kTAGLogLevelVerbose ? level == 0 : level <= static_cast<unsigned>(messageLevel);
    if (!allowed) return;
    platform::Log::write(std::string("TagManager ") + levelWord + ": " + message);
}

void TAGDefaultLogger::error(const std::string& message) { write(kTAGLogLevelError, "error", message); }
void TAGDefaultLogger::warning(const std::string& message) { write(kTAGLogLevelWarning, "warning", message); }
void TAGDefaultLogger::info(const std::string& message) { write(kTAGLogLevelInfo, "info", message); }
void TAGDefaultLogger::debug(const std::string& message) { write(kTAGLogLevelDebug, "debug", message); }
void TAGDefaultLogger::verbose(const std::string& message) { write(kTAGLogLevelVerbose, "verbose", message); }
