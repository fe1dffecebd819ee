/*
 * Holds the service type and domain behind one lock; the getters return copies made under it, so
 * no caller keeps a reference into a string that a setter may replace.
 */
#include "app/networking/NetworkConfig.h"

NetworkConfig& NetworkConfig::shared() {
    static NetworkConfig instance; // initialised once, safely across threads
    return instance;
}

std::string NetworkConfig::domain() const {
    platform::MutexLock guard(lock_);
    return domain_;
}

void NetworkConfig::setDomain(std::string domain) {
    platform::MutexLock guard(lock_);
    domain_ = std::move(domain);
}

std::string NetworkConfig::type() const {
    platform::MutexLock guard(lock_);
    return type_;
}

void NetworkConfig::setType(std::string type) {
    platform::MutexLock guard(lock_);
    type_ = std::move(type);
}
