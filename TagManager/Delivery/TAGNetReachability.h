#pragma once
// Reachability of one host name as four statuses: 0 unknown (no report yet),
// 1 not reachable, 2 reachable, 3 reachable over the cellular network.
// Reports arrive on the main run loop while started.

#include "platform/foundation/Mutex.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class Reachability;
}

class TAGNetReachability : public std::enable_shared_from_this<TAGNetReachability> {
public:
    enum Status : int32_t { kUnknown = 0, kNotReachable = 1, kReachable = 2, kReachableViaCellular = 3 };

    static std::shared_ptr<TAGNetReachability> withHostName(std::string host);
    ~TAGNetReachability();

    const std::string& host() const { return host_; }
    // False when already started or the host cannot be watched.
    bool start();
    void stop();
    void setStatusChange(std::function<void(int32_t)> statusChange);
    int32_t reachabilityStatus() const { return status_.load(); }
    // Stores the status and tells the status block when it differs from the last one.
    void setReachabilityStatus(int32_t status) WT_EXCLUDES(lock_);

    static int32_t statusFromFlags(uint32_t flags);

private:
    explicit TAGNetReachability(std::string host) : host_(std::move(host)) {}

    const std::string host_;
    platform::Mutex lock_;
    std::shared_ptr<platform::Reachability> reachability_ WT_GUARDED_BY(lock_);
    std::function<void(int32_t)> statusChange_ WT_GUARDED_BY(lock_);
    std::atomic<int32_t> status_{kUnknown};
};
