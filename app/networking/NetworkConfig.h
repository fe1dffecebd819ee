#pragma once
// The service type and domain under which devices publish and browse; one
// process-wide instance, filled in by the network manager.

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
    mutable std::mutex lock_;
    std::string domain_;
    std::string type_;
};
