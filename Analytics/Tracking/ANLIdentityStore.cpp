/*
 * Keeps the identity values in members behind one mutex, which each getter and setter holds for
 * its whole body. Getters return copies, so no caller keeps a reference to guarded data. The lock
 * spans a single call: another thread can write between reading the change count and setting it.
 */
#include "Analytics/Tracking/ANLIdentityStore.h"

#include "Analytics/Tracking/ANLHitUtil.h"

// Needs no lock, as no other thread can reach the object yet.
ANLMemoryIdentityStore::ANLMemoryIdentityStore() : clientId_(ANLHitUtil::generateClientId()) {}

std::string ANLMemoryIdentityStore::clientId() {
    platform::MutexLock lock(mutex_);
    return clientId_;
}

void ANLMemoryIdentityStore::setClientId(const std::string& clientId) {
    platform::MutexLock lock(mutex_);
    clientId_ = clientId;
}

std::optional<std::string> ANLMemoryIdentityStore::hashedIdfa() {
    platform::MutexLock lock(mutex_);
    return hashedIdfa_;
}

void ANLMemoryIdentityStore::setHashedIdfa(const std::string& hashedIdfa) {
    platform::MutexLock lock(mutex_);
    hashedIdfa_ = hashedIdfa;
}

int64_t ANLMemoryIdentityStore::idfaChangeCount() {
    platform::MutexLock lock(mutex_);
    return idfaChangeCount_;
}

void ANLMemoryIdentityStore::setIdfaChangeCount(int64_t count) {
    platform::MutexLock lock(mutex_);
    idfaChangeCount_ = count;
}

std::optional<double> ANLMemoryIdentityStore::lastChangeTimeStamp() {
    platform::MutexLock lock(mutex_);
    return lastChangeTimeStamp_;
}

void ANLMemoryIdentityStore::setLastChangeTimeStamp(double secondsSince1970) {
    platform::MutexLock lock(mutex_);
    lastChangeTimeStamp_ = secondsSince1970;
}
