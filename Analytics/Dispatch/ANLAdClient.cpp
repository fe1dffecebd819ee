/*
 * Holds one process-wide client pointer behind a mutex; readers get their own shared_ptr, so a
 * client replaced meanwhile lives until they release it.
 */
#include "Analytics/Dispatch/ANLAdClient.h"
#include "platform/foundation/Mutex.h"

#include <mutex>

namespace {

platform::Mutex gMutex;
std::shared_ptr<ANLAdClient> gClient WT_GUARDED_BY(gMutex);

} // namespace

std::shared_ptr<ANLAdClient> ANLAdClient::sharedClient() {
    platform::MutexLock lock(gMutex);
    return gClient;
}

void ANLAdClient::registerClient(std::shared_ptr<ANLAdClient> client) {
    platform::MutexLock lock(gMutex);
    gClient = std::move(client);
}
