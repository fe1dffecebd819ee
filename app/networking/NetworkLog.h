#pragma once
// The system log of the networking classes: one line per message on standard
// error, or to a sink that replaces it (tests and tools watch the lines).

#include <functional>
#include <string>

namespace networking {

void systemLog(const std::string& message);
// Replaces the sink; an empty function restores standard error. Returns the previous sink.
std::function<void(const std::string&)> setSystemLogSink(std::function<void(const std::string&)> sink);
// "<Class: 0x...>", the text form of an object in log lines.
std::string objectDescription(const char* className, const void* object);

} // namespace networking
