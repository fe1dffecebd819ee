/*
 * Tracks the services found on the network by lower-cased name and reports changes in batches.
 * Each find or removal alters byName_ at once and is noted in batch_; when no more are coming,
 * batchEnded() moves the notes to lastBatch_ and calls serversUpdatedBlock. The list behind
 * servers() is rebuilt from the map on demand, after a batch has marked it stale.
 */
#include "app/networking/ServerBrowser.h"

#include "app/networking/NetworkConfig.h"
#include "platform/foundation/Log.h"
#include "platform/net/DnsMessage.h"
#include "platform/net/NetService.h"

#include <algorithm>

// Gives -1, 0 or 1; "Alpha" and "alpha" compare as 0.
int caseInsensitiveCompareByName(const platform::NetService& a, const platform::NetService& b) {
    const std::string x = platform::dns::asciiLower(a.name());
    const std::string y = platform::dns::asciiLower(b.name());
    return x < y ? -1 : (y < x ? 1 : 0);
}

std::shared_ptr<ServerBrowser> ServerBrowser::create() { return std::make_shared<ServerBrowser>(Key{}); }

ServerBrowser::~ServerBrowser() {
    platform::Log::write("dealloc: ServerBrowser");
    if (netServiceBrowser_) {
        netServiceBrowser_->setDelegate({});
        netServiceBrowser_->stop();
    }
}

bool ServerBrowser::start() {
    // A second start() begins a new search with nothing left over from the first.
    if (netServiceBrowser_) stop();
    netServiceBrowser_ = platform::NetServiceBrowser::create();
    if (!netServiceBrowser_) return false;
    netServiceBrowser_->setDelegate(weak_from_this());
    auto& config = NetworkConfig::shared();
    netServiceBrowser_->searchForServices(config.type(), config.domain());
    return true;
}

void ServerBrowser::stop() {
    if (!netServiceBrowser_) return;
    netServiceBrowser_->stop();
    netServiceBrowser_->setDelegate({});
    netServiceBrowser_.reset();
    // What was found is forgotten along with the search, without a call to serversUpdatedBlock.
    servers_.clear();
    serversStale_ = false;
    byName_.clear();
    batch_.clear();
    lastBatch_.clear();
}


// In the middle of a batch this still gives the previous list, whereas server() already sees the
// change. The reference is to the cached vector, whose contents change at the next rebuild or
// stop().
const std::vector<std::shared_ptr<platform::NetService>>& ServerBrowser::servers() const {
    if (serversStale_) {
        // In the map's order: by lower-cased name, case-insensitively.
        servers_.clear();
        servers_.reserve(byName_.size());
        for (const auto& [key, service] : byName_) servers_.push_back(service);
        serversStale_ = false;
    }
    return servers_;
}

std::shared_ptr<platform::NetService> ServerBrowser::server(const std::string& name) const {
    const auto found = byName_.find(platform::dns::asciiLower(name));
    return found == byName_.end() ? nullptr : found->second;
}

void ServerBrowser::netServiceBrowserDidFindService(platform::NetServiceBrowser&,
                                                    const std::shared_ptr<platform::NetService>& service, bool moreComing) {
    // emplace() keeps an existing entry, so a service found twice, or one whose name differs only
    // in case, leaves the first in place and adds no note.
    if (byName_.emplace(platform::dns::asciiLower(service->name()), service).second)
        batch_.push_back({service, true});
    batchEnded(moreComing);
}

void ServerBrowser::netServiceBrowserDidRemoveService(platform::NetServiceBrowser&,
                                                      const std::shared_ptr<platform::NetService>& service, bool moreComing) {
    const auto found = byName_.find(platform::dns::asciiLower(service->name()));
    if (found != byName_.end()) {
        // Notes the object that was stored when the service was found, which need not be the one
        // passed in; it has to be read before the erase.
        batch_.push_back({found->second, false});
        byName_.erase(found);
    }
    batchEnded(moreComing);
}

void ServerBrowser::batchEnded(bool moreComing) {
    if (moreComing) return;
    if (!batch_.empty()) serversStale_ = true;
    lastBatch_ = std::move(batch_);
    // A moved-from vector has no specified contents, so it is emptied for the next batch.
    batch_.clear();
    auto self = shared_from_this();
    // Runs even after an empty batch. Calling a copy lets the block replace serversUpdatedBlock
    // while it runs.
    if (auto block = serversUpdatedBlock) block();
}
