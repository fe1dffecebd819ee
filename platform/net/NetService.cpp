/*
 * Publishes or resolves one DNS-SD service through the shared mDNS responder and reports the
 * outcome to a weakly held delegate. A nonzero registration_ or resolution_ marks the activity in
 * progress, and at most one of them is started at a time. Responder callbacks hold only weak
 * references and pass through deliverLater, so delegates are called from a run loop rather than
 * from inside the responder. Starting or stopping an activity bumps generation_, which silently
 * discards notices still queued from before.
 */
#include "platform/net/NetService.h"

#include "platform/net/MulticastDnsHost.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"

#include <utility>

namespace platform {

// Shared ownership is needed from the start: callbacks are bound to weak_from_this, which would be
// empty otherwise, and every notice would be dropped.
std::shared_ptr<NetService> NetService::create(std::string domain, std::string type, std::string name, int port) {
    return std::make_shared<NetService>(Key{}, std::move(domain), std::move(type), std::move(name), port);
}

std::shared_ptr<NetService> NetService::createFound(std::string domain, std::string type, std::string name,
                                                const mdns::Ipv4& announcer) {
    auto service = create(std::move(domain), std::move(type), std::move(name));
    service->announcer_ = announcer;
    return service;
}

NetService::NetService(Key, std::string domain, std::string type, std::string name, int port)
    : domain_(std::move(domain)), type_(std::move(type)), name_(std::move(name)), port_(port) {}

NetService::~NetService() { stop(); }

void NetService::scheduleInRunLoop(const std::shared_ptr<RunLoop>& loop, const std::string&) { loop_ = loop; }

void NetService::removeFromRunLoop(const std::shared_ptr<RunLoop>& loop, const std::string&) {
    // Ignores a loop other than the current one, so a late removal cannot undo a newer scheduling.
    if (loop_.lock() == loop) loop_.reset();
}

// The generation is read when the call is queued and compared when it runs: queued at 3, it is
// dropped if stop has since made it 4. Without a live scheduled loop, the caller's current one is
// used.
void NetService::deliverLater(std::function<void(NetService&)> call) {
    std::weak_ptr<NetService> weak = weak_from_this();
    const uint64_t generation = generation_;
    auto loop = loop_.lock();
    if (!loop) loop = RunLoop::current();
    loop->perform([weak, generation, call = std::move(call)] {
        auto self = weak.lock();
        if (self && self->generation_ == generation) call(*self);
    });
}

void NetService::publish() {
    auto notPublished = [this](NetServiceErrorCode code, std::string reason) {
        deliverLater([code, reason](NetService& self) {
            if (auto delegate = self.delegate_.lock()) delegate->netServiceDidNotPublish(self, {code, reason});
        });
    };
    // Both refusals come before generation_ changes, so a refused call leaves the running activity
    // and its queued notices intact.
    if (registration_ != 0 || resolution_ != 0) return notPublished(NetServiceErrorCode::ActivityInProgress, "already active");
    // Keeps the uint16_t cast below lossless: 65536 would otherwise wrap to 0.
    if (port_ < 0 || port_ > 0xFFFF) return notPublished(NetServiceErrorCode::BadArgument, "no port to publish");
    ++generation_;
    std::weak_ptr<NetService> weak = weak_from_this();
    mdns::RegistrationCallbacks callbacks;
    callbacks.published = [weak](const std::string& registeredName) {
        if (auto self = weak.lock()) {
            self->deliverLater([registeredName](NetService& service) {
                // The responder may have renamed the service on conflict, say to "Name (2)"; the
                // delegate must already see that name.
                service.name_ = registeredName;
                if (auto delegate = service.delegate_.lock()) delegate->netServiceDidPublish(service);
            });
        }
    };
    callbacks.failed = [weak](const std::string& reason) {
        if (auto self = weak.lock()) {
            self->deliverLater([reason](NetService& service) {
                // Marks the object idle before the delegate runs, so it can publish again from the
                // callback.
                service.registration_ = 0;
                if (auto delegate = service.delegate_.lock()) {
                    delegate->netServiceDidNotPublish(service, {NetServiceErrorCode::Collision, reason});
                }
            });
        }
    };
    // Responder ids start at 1, which leaves 0 free to mean idle.
    registration_ = MulticastDnsHost::shared().use([&](mdns::Responder& responder, int64_t now) {
        return responder.registerService(name_, type_, domain_, uint16_t(port_), {}, std::move(callbacks), now);
    });
}

void NetService::resolveWithTimeout(double seconds) {
    if (registration_ != 0 || resolution_ != 0) {
        deliverLater([](NetService& self) {
            if (auto delegate = self.delegate_.lock()) delegate->netServiceDidNotResolve(self, {NetServiceErrorCode::ActivityInProgress, "already active"});
        });
        return;
    }
    ++generation_;
    std::weak_ptr<NetService> weak = weak_from_this();
    const uint64_t generation = generation_;
    resolveTimer_ = Timer::create(seconds, false, [weak, generation](Timer&) {
        auto self = weak.lock();
        // Stops a timer left from an earlier resolve from ending a newer one.
        if (self && self->generation_ == generation) self->resolveTimedOut();
    });
    RunLoop::current()->addTimer(resolveTimer_, RunLoop::kCommonModes);
    resolution_ = MulticastDnsHost::shared().use([&](mdns::Responder& responder, int64_t now) {
        return responder.resolve(name_, type_, domain_, [weak](const mdns::ResolveResult& result) {
            if (auto self = weak.lock()) self->resolved(result);
        }, now);
    });
}

void NetService::resolved(const mdns::ResolveResult& result) {
    deliverLater([result](NetService& self) {
        self.hostName_ = result.hostName;
        self.port_ = result.port;
        self.addresses_ = {result.address};
        // The responder's resolve runs until stopped. Ending it first also cancels the timeout and
        // lets the delegate start anew.
        self.stop();
        if (auto delegate = self.delegate_.lock()) delegate->netServiceDidResolveAddress(self);
    });
}

void NetService::resolveTimedOut() {
    // Keeps the object alive if the delegate releases its last other reference.
    auto self = shared_from_this();
    stop();
    if (auto delegate = delegate_.lock()) {
        delegate->netServiceDidNotResolve(*this, {NetServiceErrorCode::Timeout, "no answer in time"});
    }
}

// Tells the delegate nothing, and is harmless when idle, though it still discards queued notices.
// The destructor calls it, so it must not use shared_from_this.
void NetService::stop() {
    ++generation_;
    if (resolveTimer_) resolveTimer_->invalidate();
    resolveTimer_.reset();
    // The ids are cleared before the responder is called, so a nested stop finds nothing left to
    // withdraw.
    const auto registration = std::exchange(registration_, 0);
    const auto resolution = std::exchange(resolution_, 0);
    if (registration == 0 && resolution == 0) return;
    MulticastDnsHost::shared().use([&](mdns::Responder& responder, int64_t) {
        if (registration) responder.unregisterService(registration);
        if (resolution) responder.stopResolve(resolution);
    });
}

// Port, addresses and announcer do not count: "Printer" and "printer" of the same type and domain
// are equal even when heard from different hosts.
bool NetService::isEqual(const NetService& other) const {
    return dns::equalsIgnoringAsciiCase(name_, other.name_) && dns::equalsIgnoringAsciiCase(type_, other.type_) &&
           dns::equalsIgnoringAsciiCase(domain_, other.domain_);
}

} // namespace platform
