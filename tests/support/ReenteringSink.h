#pragma once
// Checks that a message (a log line, a misuse report) is handed out with none
// of the writer's locks held: the first message holding `expected` makes the
// hook run `reenter` (a call that takes the lock in question) on another
// thread and wait for it a bounded time. Handed out under the lock, the call
// waits for the lock, the wait runs out and reentered() stays false, instead
// of the test hanging; the other thread is joined when the hook goes, once
// the lock is free.

#include "support/OtherThread.h"

#include "platform/foundation/Log.h"

#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace testing_support {

class ReenteringHook {
public:
    ReenteringHook(std::string expected, std::function<void()> reenter)
        : expected_(std::move(expected)), reenter_(std::move(reenter)) {}
    ReenteringHook(const ReenteringHook&) = delete;
    ReenteringHook& operator=(const ReenteringHook&) = delete;

    // What the installed sink or observer calls with each message.
    void heard(const std::string& message) {
        if (message.find(expected_) == std::string::npos || seen_.exchange(true))
            return;
        reentered_ = other_.runAndWait(reenter_);
    }
    bool seen() const { return seen_; }
    bool reentered() const { return reentered_; }

private:
    const std::string expected_;
    const std::function<void()> reenter_;
    std::atomic<bool> seen_{false};
    std::atomic<bool> reentered_{false};
    // Joined as this goes, after the call that handed out the message has let go of its lock.
    OtherThread other_;
};

// The hook as the log's sink while it lives.
class ReenteringSink : public ReenteringHook {
public:
    ReenteringSink(std::string expected, std::function<void()> reenter)
        : ReenteringHook(std::move(expected), std::move(reenter)) {
        platform::Log::setSink([this](const std::string& line) { heard(line); });
    }
    ~ReenteringSink() { platform::Log::setSink(nullptr); }

    bool logged() const { return seen(); }
};

} // namespace testing_support
