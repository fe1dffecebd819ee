#include "app/networking/NetworkConfig.h"

NetworkConfig& NetworkConfig::shared() {
    static NetworkConfig instance; // initialised once, safely across threads
    return instance;
}

std::string NetworkConfig::domain() const {
    std::lock_guard guard(lock_);
    return domain_;
}

void NetworkConfig::setDomain(std::string domain) {
    std::lock_guard guard(lock_);
    domain_ = std::move(domain);
}

std::string NetworkConfig::type() const {
    std::lock_guard guard(lock_);
    return type_;
}

void NetworkConfig::setType(std::string type) {
    std::lock_guard guard(lock_);
    type_ = std::move(type);
}
