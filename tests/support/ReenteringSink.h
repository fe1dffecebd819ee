#pragma once
// A log sink that checks a line is written with none of the writer's locks
// held: the first line holding `expected` makes the sink run `reenter` (a
// call that takes the lock in question) on another thread and wait for it a
// bounded time. Written under the lock, the call waits for the lock, the
// wait runs out and reentered() stays false, instead of the test hanging;
// the other thread is joined when the sink goes, once the lock is free.

#include "support/OtherThread.h"

#include "platform/foundation/Log.h"

#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace testing_support {

class ReenteringSink {
public:
    ReenteringSink(std::string expected, std::function<void()> reenter)
        : expected_(std::move(expected)), reenter_(std::move(reenter)) {
        platform::Log::setSink([this](const std::string& line) {
            if (line.find(expected_) == std::string::npos || logged_.exchange(true))
                return;
            reentered_ = other_.runAndWait(reenter_);
        });
    }
    ~ReenteringSink() { platform::Log::setSink(nullptr); }
    ReenteringSink(const ReenteringSink&) = delete;
    ReenteringSink& operator=(const ReenteringSink&) = delete;

    bool logged() const { return logged_; }
    bool reentered() const { return reentered_; }

private:
    const std::string expected_;
    const std::function<void()> reenter_;
    std::atomic<bool> logged_{false};
    std::atomic<bool> reentered_{false};
    // Joined as this goes, after the call that logged has let go of its lock.
    OtherThread other_;
};

} // namespace testing_support
