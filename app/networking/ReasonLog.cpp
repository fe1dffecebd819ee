#include "app/networking/ReasonLog.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

void ReasonLog::write(const std::string& reason, const std::string& detail) {
    const int64_t now = platform::Clock::monotonicNanos();
    const auto found = reasons_.find(reason);
    if (found != reasons_.end() && now - found->second.start < kInterval) {
        ++found->second.held;
        return;
    }
    const size_t held = found == reasons_.end() ? 0 : found->second.held;
    reasons_[reason] = Interval{now, 0};
    std::string line = reason;
    if (!detail.empty()) line += ": " + detail;
    if (held > 0) line += " (and " + std::to_string(held) + " more since the last such line)";
    platform::Log::write(line);
}
