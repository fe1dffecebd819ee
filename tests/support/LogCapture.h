#pragma once
// Collects the whole lines written to the platform log while it lives, in
// place of standard error. Lines may come from any thread.

#include "platform/foundation/Log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Whole log lines kept as a sink hands them over, from any thread; for tests
// whose sink does more than keep the line.
class CollectedLines {
public:
    void take(const std::string& line) {
        std::lock_guard guard(lock_);
        lines_.push_back(line);
    }

    std::vector<std::string> lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }

    // All lines, each ended by a line break.
    std::string text() const {
        std::string out;
        for (const auto& line : lines()) out += line + "\n";
        return out;
    }

    // The messages, without the platform's timestamp and process prefix
    // (which ends with "[pid:tid] ").
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& line : lines()) {
            const size_t end = line.find("] ");
            out.push_back(end == std::string::npos ? line : line.substr(end + 2));
        }
        return out;
    }

    bool contains(const std::string& text) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    // How many lines hold `text`.
    int count(const std::string& text) const {
        const auto all = lines();
        return int(std::count_if(all.begin(), all.end(),
                                 [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    // Forgets the lines collected so far.
    void clear() {
        std::lock_guard guard(lock_);
        lines_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

class LogCapture : public CollectedLines {
public:
    LogCapture() {
        platform::Log::setSink([this](const std::string& line) { take(line); });
    }
    ~LogCapture() { platform::Log::setSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
};

} // namespace testsupport
