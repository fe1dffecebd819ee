#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/ProcessInfo.h"

#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <utility>

#include <sys/syscall.h>

namespace platform {
namespace {

// A sink as installed, with the count of its calls still running (changed
// and read under the log's lock only).
struct InstalledSink {
    explicit InstalledSink(Log::Sink sink) : call(std::move(sink)) {}
    const Log::Sink call;
    int running = 0;
};

struct LogState {
    platform::Mutex lock;
    // The sink is taken as a snapshot under the lock and called without it.
    std::shared_ptr<InstalledSink> sink WT_GUARDED_BY(lock);
    // Signalled as the last running call of a sink ends.
    std::condition_variable_any callEnded;
};

LogState& logState() {
    static LogState* s = new LogState; // usable until the very end of the process
    return *s;
}

// The sink this thread is inside, if any.
thread_local const InstalledSink* deliveringTo = nullptr;

void writeToStandardError(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str()); // one call: the line stays whole
}

// One call of an installed sink, counted while it runs.
class SinkCall {
public:
    explicit SinkCall(std::shared_ptr<InstalledSink> sink) : sink_(std::move(sink)) { deliveringTo = sink_.get(); }
    ~SinkCall() {
        deliveringTo = nullptr;
        LogState& state = logState();
        platform::MutexLock guard(state.lock);
        if (--sink_->running == 0)
            state.callEnded.notify_all();
    }
    SinkCall(const SinkCall&) = delete;
    SinkCall& operator=(const SinkCall&) = delete;

private:
    const std::shared_ptr<InstalledSink> sink_;
};

} // namespace

std::string Log::formatLine(std::string_view message) {
    // Kept for the whole process: lines may still be written from exit handlers.
    static const std::string& name = *new std::string(ProcessInfo::processName());
    const double now = Clock::unixNow();
    const double seconds = std::floor(now);
    const time_t whole = time_t(seconds);
    tm parts{};
    localtime_r(&whole, &parts);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    char prefix[160];
    std::snprintf(prefix, sizeof prefix, "%s.%03d %s[%d:%ld] ", stamp, int((now - seconds) * 1000),
                  name.c_str(), int(::getpid()), long(::syscall(SYS_gettid)));
    return prefix + std::string(message);
}

void Log::write(std::string_view message) {
    const std::string line = formatLine(message);
    if (deliveringTo) {
        writeToStandardError(line);
        return;
    }
    LogState& state = logState();
    std::shared_ptr<InstalledSink> sink;
    {
        platform::MutexLock guard(state.lock);
        sink = state.sink;
        if (sink)
            ++sink->running;
    }
    if (!sink) {
        writeToStandardError(line);
        return;
    }
    const SinkCall call(sink);
    sink->call(line);
}

std::string Log::formatList(const char* format, va_list arguments) {
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(message.data(), message.size() + 1, format, arguments);
    return message;
}

void Log::writeFormat(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string message = formatList(format, arguments);
    va_end(arguments);
    write(message);
}

void Log::setSink(Sink sink) {
    auto next = sink ? std::make_shared<InstalledSink>(std::move(sink)) : nullptr;
    LogState& state = logState();
    platform::UniqueLock guard(state.lock);
    const std::shared_ptr<InstalledSink> previous = std::exchange(state.sink, std::move(next));
    if (!previous)
        return;
    // A sink that replaces itself waits for the other calls, not its own.
    const int own = deliveringTo == previous.get() ? 1 : 0;
    state.callEnded.wait(guard, [&] { return previous->running <= own; });
}

Log::Sink Log::oneAtATime(Sink sink) {
    struct Serial {
        std::mutex lock;
        Sink sink;
    };
    auto serial = std::make_shared<Serial>();
    serial->sink = std::move(sink);
    return [serial](const std::string& line) {
        // The sink's own lock, held around the sink alone: the log holds none.
        std::lock_guard guard(serial->lock);
        serial->sink(line);
    };
}

} // namespace platform
