#pragma once
// The platform's log: one timestamped line per message on standard error,
//   "2026-12-12 07:45:01.123 walkie-talkie[4242:4243] message"
// (local time from the platform Clock, process name, process and thread ids).
// Tests can capture lines with a sink.

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

class Log {
public:
    static void write(std::string_view message);
    // printf-style convenience.
    static void writeFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // The text of a printf-style message whose arguments are already gathered,
    // for helpers that add their own touch to a line before writing it.
    static std::string formatList(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

    // Replaces standard error as the destination of whole lines (without the
    // final line break); an empty sink restores standard error.
    static void setSink(std::function<void(const std::string&)> sink);

    // The line as written for a message at the current time.
    static std::string formatLine(std::string_view message);
};

} // namespace platform
