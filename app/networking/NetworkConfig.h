#pragma once
// The service type and domain under which devices publish and browse; one
// process-wide instance, filled in by the network manager.

#include "platform/foundation/Mutex.h"
#include <mutex>
#include <string>

class NetworkConfig {
public:
    static NetworkConfig& shared();

    std::string domain() const;
    void setDomain(std::string domain);
    std::string type() const;
    void setType(std::string type);

private:
    NetworkConfig() = default;
    mutable platform::Mutex lock_;
    std::string domain_ WT_GUARDED_BY(lock_);
    std::string type_ WT_GUARDED_BY(lock_);
};
