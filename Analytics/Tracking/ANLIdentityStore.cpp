#include "Analytics/Tracking/ANLIdentityStore.h"

#include "Analytics/Tracking/ANLHitUtil.h"

ANLMemoryIdentityStore::ANLMemoryIdentityStore() : clientId_(ANLHitUtil::generateClientId()) {}

std::string ANLMemoryIdentityStore::clientId() {
    std::lock_guard lock(mutex_);
    return clientId_;
}

void ANLMemoryIdentityStore::setClientId(const std::string& clientId) {
    std::lock_guard lock(mutex_);
    clientId_ = clientId;
}

std::optional<std::string> ANLMemoryIdentityStore::hashedIdfa() {
    std::lock_guard lock(mutex_);
    return hashedIdfa_;
}

void ANLMemoryIdentityStore::setHashedIdfa(const std::string& hashedIdfa) {
    std::lock_guard lock(mutex_);
    hashedIdfa_ = hashedIdfa;
}

int64_t ANLMemoryIdentityStore::idfaChangeCount() {
    std::lock_guard lock(mutex_);
    return idfaChangeCount_;
}

void ANLMemoryIdentityStore::setIdfaChangeCount(int64_t count) {
    std::lock_guard lock(mutex_);
    idfaChangeCount_ = count;
}

std::optional<double> ANLMemoryIdentityStore::lastChangeTimeStamp() {
    std::lock_guard lock(mutex_);
    return lastChangeTimeStamp_;
}

void ANLMemoryIdentityStore::setLastChangeTimeStamp(double secondsSince1970) {
    std::lock_guard lock(mutex_);
    lastChangeTimeStamp_ = secondsSince1970;
}
