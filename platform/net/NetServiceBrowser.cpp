/*
 * Turns the responder's browse events into delegate calls that carry NetService objects. A search
 * registers a callback with the shared multicast DNS host; each event is posted to the current run
 * loop, and handle() updates the map of found services before telling the delegate. Stopping or
 * restarting changes the generation, which makes events still queued from an earlier search fall
 * away.
 */
#include "platform/net/NetServiceBrowser.h"

#include "platform/net/MulticastDnsHost.h"
#include "platform/net/NetService.h"
#include "platform/runloop/RunLoop.h"

#include <utility>

namespace platform {

std::shared_ptr<NetServiceBrowser> NetServiceBrowser::create() { return std::make_shared<NetServiceBrowser>(Key{}); }

NetServiceBrowser::~NetServiceBrowser() { stop(); }

void NetServiceBrowser::searchForServices(const std::string& type, const std::string& domain) {
    stop();
    type_ = type;
    domain_ = domain;
    // stop() has already bumped the counter, so a first search runs as 2 and the next as 4; a
    // queued event still carrying 2 is then dropped.
    const uint64_t generation = ++generation_;
    std::weak_ptr<NetServiceBrowser> weak = weak_from_this();
    // Reports are posted to the loop in order, so a batch stays together and
    // nothing is reported from inside this call.
    browse_ = MulticastDnsHost::shared().use([&](mdns::Responder& responder, int64_t now) {
        return responder.browse(type, domain, [weak, generation](const mdns::BrowseEvent& event) {
            RunLoop::current()->perform([weak, generation, event] {
                auto self = weak.lock();
                if (self && self->generation_ == generation) self->handle(event);
            });
        }, now);
    });
}

void NetServiceBrowser::stop() {
    ++generation_;
    // Taking the id out first makes a repeated stop() return early, as 0 means no browse is
    // running.
    const auto id = std::exchange(browse_, 0);
    found_.clear();
    if (id == 0) return;
    MulticastDnsHost::shared().use([&](mdns::Responder& responder, int64_t) { responder.stopBrowse(id); });
}

void NetServiceBrowser::handle(const mdns::BrowseEvent& event) {
    auto self = shared_from_this();
    // Lower-casing lets a removal of "BOX" find the service added as "Box".
    const std::string key = dns::asciiLower(event.instanceName);
    std::shared_ptr<NetService> service;
    if (event.added) {
        service = NetService::createFound(domain_, type_, event.instanceName, event.announcer);
        found_[key] = service;
    } else {
        auto found = found_.find(key);
        service = found != found_.end() ? found->second : NetService::create(domain_, type_, event.instanceName);
        if (found != found_.end()) found_.erase(found);
    }
    auto delegate = delegate_.lock();
    if (!delegate) return;
    if (event.added) delegate->netServiceBrowserDidFindService(*this, service, event.moreComing);
    else delegate->netServiceBrowserDidRemoveService(*this, service, event.moreComing);
}

} // namespace platform
