#pragma once
// The engine's logging: printf-style lines under the process-wide log name
// ("VFX"), written to standard error unless a sink is installed.

namespace VFX::Utility {

// Receives every line with the log name in force while it was written.
using LogSink = void (*)(const char* name, const char* line);

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Installs a sink (null restores standard error) and returns the previous one.
LogSink setLogSink(LogSink sink);

namespace Detail {
// Writes one finished line under the given name; used by the assertion handler.
void writeLine(const char* name, const char* line);
} // namespace Detail

} // namespace VFX::Utility
