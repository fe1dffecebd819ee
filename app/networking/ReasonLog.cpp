/*
 * Keeps one Interval per distinct reason and decides at each write whether the line goes out or
 * only raises a count.
 */
#include "app/networking/ReasonLog.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

void ReasonLog::write(const std::string& reason, const std::string& detail) {
    const int64_t now = platform::Clock::monotonicNanos();
    const auto found = reasons_.find(reason);
    size_t held = 0;
    if (found != reasons_.end() && now - found->second.start < kInterval) {
        if (found->second.written >= kBurst) {
            ++found->second.held;
            return;
        }
        ++found->second.written;
    } else {
        // Read before the entry is replaced below. After eight calls in one interval, five were
        // written, and the next interval's first line reports 3 more.
        if (found != reasons_.end()) held = found->second.held;
        reasons_[reason] = Interval{now, 1, 0};
    }
    std::string line = reason;
    if (!detail.empty()) line += ": " + detail;
    if (held > 0) line += " (and " + std::to_string(held) + " more since the last such line)";
    platform::Log::write(line);
}
