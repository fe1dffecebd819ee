/*
 * Keeps one process-wide access object behind a mutex; registered() returns a shared copy, so a
 * caller's object outlives a later replacement.
 */
#include "Analytics/Tracking/ANLAdIdAccess.h"
#include "platform/foundation/Mutex.h"

#include <mutex>

namespace {
platform::Mutex gMutex;
std::shared_ptr<ANLAdIdAccess> gAccess WT_GUARDED_BY(gMutex);
} // namespace

std::shared_ptr<ANLAdIdAccess> ANLAdIdAccess::registered() {
    platform::MutexLock lock(gMutex);
    return gAccess;
}

void ANLAdIdAccess::registerAccess(std::shared_ptr<ANLAdIdAccess> access) {
    platform::MutexLock lock(gMutex);
    gAccess = std::move(access);
}
