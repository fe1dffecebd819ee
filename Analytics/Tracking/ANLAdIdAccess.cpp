#include "Analytics/Tracking/ANLAdIdAccess.h"

#include <mutex>

namespace {
std::mutex gMutex;
std::shared_ptr<ANLAdIdAccess> gAccess;
} // namespace

std::shared_ptr<ANLAdIdAccess> ANLAdIdAccess::registered() {
    std::lock_guard lock(gMutex);
    return gAccess;
}

void ANLAdIdAccess::registerAccess(std::shared_ptr<ANLAdIdAccess> access) {
    std::lock_guard lock(gMutex);
    gAccess = std::move(access);
}
