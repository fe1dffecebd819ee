#pragma once
// The platform's log: one timestamped line per message on standard error,
//   "2026-12-12 07:45:01.123 walkie-talkie[4242:4243] message"
// (local time from the platform Clock, process name, process and thread ids).
// Tests and the application can take the lines with a sink.
//
// The log calls its sink with none of its locks held, on the thread that
// writes the line, so a sink may wait for another thread that logs, or take
// a lock such a thread holds, without a deadlock. Sinks are therefore called
// from several threads at once: a sink that takes its lines one at a time is
// given that by its owner (oneAtATime, or a lock of its own). Each line
// reaches the sink whole, and a thread's lines arrive in the order it wrote
// them. A line that a sink writes while it takes one goes to standard error:
// it can neither recurse into the sink nor be lost.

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

    using Sink = std::function<void(const std::string&)>;

    // Replaces standard error as the destination of whole lines (without the
    // final line break); an empty sink restores standard error. Returns once
    // no call of the sink it replaces is running (other than one this thread
    // is inside), so its owner may then let go of what it captured.
    static void setSink(Sink sink);
    // `sink` behind a lock of its own: it takes one line at a time.
    static Sink oneAtATime(Sink sink);

    // The line as written for a message at the current time.
    static std::string formatLine(std::string_view message);
};

} // namespace platform
