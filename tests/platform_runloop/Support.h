#pragma once
// Helpers shared by the run-loop tests.

#include "platform/foundation/Clock.h"
#include "platform/runloop/Misuse.h"

#include <mutex>
#include <string>
#include <vector>

namespace runloop_test {

constexpr int64_t kSecond = 1'000'000'000;

// Virtual time for the duration of a test.
struct VirtualClock {
    VirtualClock() { platform::Clock::useVirtual(); }
    ~VirtualClock() { platform::Clock::useReal(); }
};

// Collects refusals reported while it lives.
class MisuseLog {
public:
    MisuseLog() {
        platform::setMisuseObserver([this](const std::string& message) {
            std::lock_guard guard(lock_);
            messages_.push_back(message);
        });
    }
    ~MisuseLog() { platform::setMisuseObserver({}); }
    std::vector<std::string> messages() const {
        std::lock_guard guard(lock_);
        return messages_;
    }
    bool contains(const std::string& part) const {
        for (auto& message : messages())
            if (message.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> messages_;
};

// An ordered record of events that any thread may append to.
class Trace {
public:
    void add(std::string event) {
        std::lock_guard guard(lock_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        std::lock_guard guard(lock_);
        return events_;
    }
    size_t size() const {
        std::lock_guard guard(lock_);
        return events_.size();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> events_;
};

} // namespace runloop_test
