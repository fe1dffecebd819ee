/*
 * Sends log lines to a replaceable sink or to standard error, and formats object descriptions; one
 * lock guards the sink, which is copied or swapped under it.
 */
#include "app/networking/NetworkLog.h"

#include <cstdio>
#include <mutex>

namespace networking {

namespace {

std::mutex sinkLock;
std::function<void(const std::string&)>& sink() {
    static std::function<void(const std::string&)> current;
    return current;
}

} // namespace

void systemLog(const std::string& message) {
    std::function<void(const std::string&)> current;
    {
        std::lock_guard lock(sinkLock);
        current = sink();
    }
    // Runs on the copy, outside the lock, so a sink may itself log or replace the sink without
    // deadlock.
    if (current) current(message);
    else std::fprintf(stderr, "%s\n", message.c_str());
}

std::function<void(const std::string&)> setSystemLogSink(std::function<void(const std::string&)> replacement) {
    std::lock_guard lock(sinkLock);
    auto previous = std::move(sink());
    sink() = std::move(replacement);
    return previous;
}

std::string objectDescription(const char* className, const void* object) {
    // Text beyond 127 characters is cut off.
    char text[128];
    std::snprintf(text, sizeof text, "<%s: %p>", className, object);
    return text;
}

} // namespace networking
