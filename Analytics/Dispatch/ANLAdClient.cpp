#include "Analytics/Dispatch/ANLAdClient.h"

#include <mutex>

namespace {

std::mutex gMutex;
std::shared_ptr<ANLAdClient> gClient;

} // namespace

std::shared_ptr<ANLAdClient> ANLAdClient::sharedClient() {
    std::lock_guard lock(gMutex);
    return gClient;
}

void ANLAdClient::registerClient(std::shared_ptr<ANLAdClient> client) {
    std::lock_guard lock(gMutex);
    gClient = std::move(client);
}
