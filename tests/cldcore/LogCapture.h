#pragma once
// Collects the lines written to the platform log while it lives.

#include "platform/foundation/Log.h"

#include <mutex>
#include <string>
#include <vector>

class LogCapture {
public:
    LogCapture() {
        platform::Log::setSink([this](const std::string& line) {
            std::lock_guard guard(lock_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { platform::Log::setSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The messages, without the platform's timestamp and process prefix.
    std::vector<std::string> messages() const {
        std::lock_guard guard(lock_);
        std::vector<std::string> out;
        // The prefix ends with "[pid:tid] ".
        for (const auto& line : lines_) {
            const size_t end = line.find("] ");
            out.push_back(end == std::string::npos ? line : line.substr(end + 2));
        }
        return out;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};
