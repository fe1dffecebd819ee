#pragma once
// Log lines bounded by reason and time, not by what causes them: the first
// kBurst times a reason comes up within kInterval (counted from the first of
// them) its lines are written at once, so a few devices talking are logged
// event by event; the times past that are only counted, and the first one
// after the interval writes one line with the count. A host that opens a thousand connections,
// or announces a thousand devices, costs its owner a line per reason per
// interval, whatever the number of its connections or addresses. Reasons are
// the caller's fixed texts; what varies (a name, a size) goes in the detail,
// which the first line of each interval shows. Used by one thread (its
// owner's).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class ReasonLog {
public:
    static constexpr int64_t kInterval = 10'000'000'000; // nanoseconds of the platform clock
    static constexpr size_t kBurst = 5;

    // Writes `reason` (with its detail, if any) to the platform log, or counts it.
    void write(const std::string& reason, const std::string& detail = {});

private:
    struct Interval {
        int64_t start = 0;
        size_t written = 0;
        size_t held = 0; // occurrences counted, not written
    };
    std::map<std::string, Interval> reasons_;
};
