/*
 * Formats messages on the stack and passes them to the sink held in one atomic pointer. That
 * pointer is never null, so writers call it unchecked even while another thread swaps sinks.
 */
#include "vfx/utility/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace VFX::Utility {
namespace {

void writeToStandardError(const char* name, const char* line)
{
    std::fprintf(stderr, "%s: %s\n", name, line);
}

std::atomic<LogSink> currentSink{&writeToStandardError};

} // namespace

void Detail::writeLine(const char* name, const char* line)
{
    currentSink.load(std::memory_order_acquire)(name, line);
}

void log(const char* format, ...)
{
    // A fixed buffer keeps logging free of heap allocation.
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    // Longer messages are cut to 1023 characters plus the terminator.
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    Detail::writeLine("VFX", line);
}

LogSink setLogSink(LogSink sink)
{
    return currentSink.exchange(sink ? sink : &writeToStandardError, std::memory_order_acq_rel);
}

} // namespace VFX::Utility
