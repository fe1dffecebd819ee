#include "app/networking/ConnectionScheduler.h"

#include <algorithm>

int64_t ConnectionScheduler::retryDelay(int failures) {
    if (failures <= 0) return 0;
    if (failures >= kMaxQuickAttempts) return kParkedDelay;
    return kFirstRetryDelay << (failures - 1);
}

void ConnectionScheduler::unfile(const std::string& name, const Peer& peer) {
    if (peer.phase == Phase::InFlight) inFlight_.erase({peer.startedAt, name});
    if (peer.phase != Phase::Idle) return;
    forgettable_.erase({peer.listedAt, name});
    if (!peer.listed) return;
    if (peer.ready) ready_.erase({!peer.answered, peer.failures, -peer.listedAt, name});
    else waiting_.erase({peer.retryAt, name});
}

void ConnectionScheduler::file(const std::string& name, const Peer& peer) {
    if (peer.phase == Phase::InFlight) inFlight_.emplace(peer.startedAt, name);
    if (peer.phase != Phase::Idle) return;
    forgettable_.emplace(peer.listedAt, name);
    if (!peer.listed) return;
    if (peer.ready) ready_.emplace(!peer.answered, peer.failures, -peer.listedAt, name);
    else waiting_.emplace(peer.retryAt, name);
}

bool ConnectionScheduler::listed(const std::string& name, int64_t now) {
    auto found = peers_.find(name);
    if (found == peers_.end()) {
        if (peers_.size() >= kMaxRemembered) forgetOldest();
        found = peers_.emplace(name, Peer{}).first;
        found->second.retryAt = now;
        found->second.listedAt = now;
    } else if (found->second.listed) {
        return false;
    } else {
        unfile(name, found->second);
    }
    Peer& peer = found->second;
    peer.listed = true;
    peer.listedAt = now;
    peer.ready = false;
    ++listedCount_;
    file(name, peer);
    return true;
}

void ConnectionScheduler::unlisted(const std::string& name) {
    const auto found = peers_.find(name);
    if (found == peers_.end() || !found->second.listed) return;
    unfile(name, found->second);
    found->second.listed = false;
    found->second.ready = false;
    --listedCount_;
    file(name, found->second);
}

void ConnectionScheduler::forgetOldest() {
    if (forgettable_.empty()) return;
    const std::string name = forgettable_.begin()->second;
    const auto found = peers_.find(name);
    unfile(name, found->second);
    if (found->second.listed) --listedCount_;
    peers_.erase(found);
}

std::vector<std::string> ConnectionScheduler::due(int64_t now) {
    while (!waiting_.empty() && waiting_.begin()->first <= now) {
        const std::string name = waiting_.begin()->second;
        Peer& peer = peers_.at(name);
        unfile(name, peer);
        peer.ready = true;
        file(name, peer);
    }
    std::vector<std::string> names;
    while (inFlight_.size() < kMaxInFlight && !ready_.empty()) {
        const std::string name = std::get<3>(*ready_.begin());
        Peer& peer = peers_.at(name);
        unfile(name, peer);
        peer.ready = false;
        peer.phase = Phase::InFlight;
        peer.startedAt = now;
        file(name, peer);
        names.push_back(name);
    }
    return names;
}

void ConnectionScheduler::connected(const std::string& name) {
    const auto found = peers_.find(name);
    if (found == peers_.end() || found->second.phase != Phase::InFlight) return;
    Peer& peer = found->second;
    unfile(name, peer);
    peer.phase = Phase::Connected;
    peer.answered = true;
    peer.failures = 0;
    file(name, peer);
}

void ConnectionScheduler::failed(const std::string& name, int64_t now) {
    const auto found = peers_.find(name);
    if (found == peers_.end() || found->second.phase == Phase::Idle) return;
    Peer& peer = found->second;
    unfile(name, peer);
    peer.phase = Phase::Idle;
    peer.failures = std::min(peer.failures + 1, kMaxQuickAttempts);
    peer.retryAt = now + retryDelay(peer.failures);
    peer.ready = false;
    file(name, peer);
}

std::vector<std::string> ConnectionScheduler::overdue(int64_t now) const {
    std::vector<std::string> names;
    for (const auto& [startedAt, name] : inFlight_) {
        if (now - startedAt < kAttemptTimeout) break;
        names.push_back(name);
    }
    return names;
}

std::optional<int64_t> ConnectionScheduler::nextDeadline() const {
    std::optional<int64_t> next;
    if (!waiting_.empty()) next = waiting_.begin()->first;
    if (!inFlight_.empty()) {
        const int64_t timeout = inFlight_.begin()->first + kAttemptTimeout;
        if (!next || timeout < *next) next = timeout;
    }
    return next;
}

int ConnectionScheduler::failures(const std::string& name) const {
    const auto found = peers_.find(name);
    return found == peers_.end() ? 0 : found->second.failures;
}
