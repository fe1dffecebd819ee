#pragma once
// A point in time, kept as seconds since the reference date 2001-01-01
// 00:00:00 UTC. Date::now() reads the platform Clock, so virtual time moves it.

#include <compare>
#include <string>

namespace platform {

class Date {
public:
    // Seconds from 1970-01-01 to 2001-01-01.
    static constexpr double kReferenceDateUnixTime = 978307200.0;

    // The reference date itself.
    constexpr Date() = default;

    static Date now();
    static constexpr Date fromReferenceInterval(double seconds) { return Date(seconds); }
    static constexpr Date fromUnixTime(double seconds) { return Date(seconds - kReferenceDateUnixTime); }
    // Far-away dates for "never" and "always".
    static constexpr Date distantPast() { return Date(-63114076800.0); }
    static constexpr Date distantFuture() { return Date(63113904000.0); }

    constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
    constexpr double timeIntervalSince1970() const { return seconds_ + kReferenceDateUnixTime; }
    constexpr double timeIntervalSince(Date other) const { return seconds_ - other.seconds_; }
    double timeIntervalSinceNow() const;
    constexpr Date addingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

    constexpr auto operator<=>(const Date&) const = default;

    // "2001-01-01 00:00:00 +0000" (UTC, whole seconds).
    std::string description() const;

private:
    explicit constexpr Date(double seconds) : seconds_(seconds) {}
    double seconds_ = 0;
};

} // namespace platform
