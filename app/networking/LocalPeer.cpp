/*
 * Admits, names and evicts the connections other devices open to this one. handleNewConnection()
 * admits or refuses by host, receivedNetworkPacket() takes the first packet as a greeting and
 * forwards later ones, and a greeting under a name already held goes through claim() and settle().
 * Closings that count against a host go through dropClient(), the others straight to
 * removeClient(). clients_ keeps the order of arrival and clientState_ the details of the same
 * connections, so both must change together: lookups with at() rely on it. Checks in checks_ end
 * through settle(), except when the whole peer stops.
 */
#include "app/networking/LocalPeer.h"

#include "app/networking/Connection.h"
#include "app/networking/MeshGreeting.h"
#include "app/networking/Server.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// The IPv4 address a connected socket's peer has; 0 when it has none.
uint32_t peerHost(int socket) {
    // Large enough for an address of any family, so the family can be tested before the cast.
    // Sockets that are not IPv4 come out as host 0 and therefore share a single host's places.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (socket < 0 || ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.ss_family != AF_INET)
        return 0;
    return ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr);
}

constexpr int kMaxCountedFailures = 4; // the share halves down to one place

} // namespace

std::shared_ptr<LocalPeer> LocalPeer::create() { return std::make_shared<LocalPeer>(Key{}); }

LocalPeer::~LocalPeer() {
    platform::Log::write("dealloc: LocalPeer");
    // By now the weak pointers given out as delegate and to the timers have expired, so closing
    // connections here cannot call back into this object.
    if (server_) server_->stop();
    for (auto& [connection, client] : clientState_)
        if (client.greetingTimer) client.greetingTimer->invalidate();
    for (auto& [device, check] : checks_) check.timer->invalidate();
    for (auto& connection : clients_) connection->close();
}

bool LocalPeer::start() {
    auto self = sharedAs<LocalPeer>();
    // Until the server publishes there is no own name, and acceptGreeting() turns every greeting
    // away.
    ownName_.reset();
    server_ = Server::create();
    server_->setDelegate(std::weak_ptr<ServerDelegate>(self));
    if (!server_->start()) {
        server_.reset();
        return false;
    }
    return true;
}

void LocalPeer::stop() {
    if (server_) server_->stop();
    server_.reset();
    ownName_.reset();
    // Closed connections are of no further use; they are forgotten as well.
    const auto connections = std::move(clients_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    clients_.clear();
    for (auto& [connection, client] : clientState_)
        if (client.greetingTimer) client.greetingTimer->invalidate();
    clientState_.clear();
    for (auto& [device, check] : checks_) check.timer->invalidate();
    // State and checks are gone before the connections are closed below, so a callback from
    // close() finds nothing to count or settle. hostFailures_ and recentAccepts_ stay: stopping
    // and starting again does not clear a host's record.
    checks_.clear();
    for (const auto& connection : connections) connection->close();
}

std::vector<std::string> LocalPeer::greetedClients() const {
    std::vector<std::string> devices;
    for (const auto& connection : clients_) {
        const auto& device = clientState_.at(connection.get()).device;
        if (device) devices.push_back(*device);
    }
    return devices;
}

void LocalPeer::sendPacket(const platform::Data& payload, int32_t packetType) {
    const auto snapshot = clients_; // a failing write removes its connection from clients_
    for (const auto& connection : snapshot) {
        // Looked up again for each connection, since an earlier write in this loop may have
        // removed it. Claimers have no device yet and are skipped.
        const auto found = clientState_.find(connection.get());
        if (found != clientState_.end() && found->second.device)
            connection->sendNetworkPacket(payload, PacketHeader{0, packetType});
    }
}

void LocalPeer::removeClient(const std::shared_ptr<Connection>& connection) {
    clients_.erase(std::remove(clients_.begin(), clients_.end(), connection), clients_.end());
    const auto found = clientState_.find(connection.get());
    // A second removal of the same connection ends here, so callers need not know whether a
    // callback already removed it.
    if (found == clientState_.end()) return;
    if (found->second.greetingTimer) found->second.greetingTimer->invalidate();
    clientState_.erase(found);
    // A holder whose connection ended while its name was claimed fails its check.
    const auto held = std::find_if(checks_.begin(), checks_.end(),
                                   [&](const auto& check) { return check.second.holder == connection.get(); });
    // The name is copied because settle() erases the entry that owns it and still uses the name
    // afterwards. The holder has already left clients_, so settle() only has the claimers to deal
    // with.
    if (held != checks_.end()) settle(std::string(held->first), false);
}

void LocalPeer::dropClient(const std::shared_ptr<Connection>& connection, const std::string& reason) {
    const auto found = clientState_.find(connection.get());
    // The host is read from the client's state, so the failure must be counted before
    // removeClient() erases it. A connection already forgotten counts nothing.
    if (found != clientState_.end()) countFailure(found->second.host, platform::Clock::monotonicNanos());
    reasons_.write("closing an incoming connection: " + reason);
    connection->close();
    removeClient(connection);
}

void LocalPeer::countFailure(uint32_t host, int64_t now) {
    auto found = hostFailures_.find(host);
    if (found == hostFailures_.end()) {
        // Only a host not yet remembered can push another out, so the map stays at
        // kMaxHostsRemembered entries at most.
        if (hostFailures_.size() >= kMaxHostsRemembered) {
            const auto oldest = std::min_element(hostFailures_.begin(), hostFailures_.end(),
                                                 [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
            hostFailures_.erase(oldest);
        }
        found = hostFailures_.emplace(host, HostFailures{}).first;
    }
    HostFailures& failures = found->second;
    // Each failure renews the memory of all earlier ones: failures at 0 s and 50 s count as two
    // until 110 s, while a second one at 60 s starts again from one.
    if (now - failures.last >= kHostFailureMemory) failures.count = 0;
    failures.count = std::min(failures.count + 1, kMaxCountedFailures);
    failures.last = now;
}

int LocalPeer::failuresOf(uint32_t host, int64_t now) const {
    const auto found = hostFailures_.find(host);
    // An expired entry reads as no failures but stays in the map until it is replaced or the host
    // fails again.
    if (found == hostFailures_.end() || now - found->second.last >= kHostFailureMemory) return 0;
    return found->second.count;
}

// Zero to four failures give 16, 8, 4, 2 and 1 places. A fifth shift would give 0 and shut the
// host out entirely, which the cap in countFailure() prevents.
size_t LocalPeer::shareOf(uint32_t host, int64_t now) const { return kMaxClientsPerHost >> failuresOf(host, now); }

// Counts connections that have not greeted yet as well, so a host cannot exceed its share by
// staying silent.
size_t LocalPeer::heldBy(uint32_t host) const {
    return size_t(std::count_if(clientState_.begin(), clientState_.end(),
                                [host](const auto& client) { return client.second.host == host; }));
}

void LocalPeer::serverDidPublish() {
    auto keep = shared_from_this();
    if (server_ && server_->registeredName()) ownName_ = *server_->registeredName();
    // The block is copied before the call, so it may replace or clear the member while it runs.
    if (auto block = localConnectionPublishedBlock) block();
}

void LocalPeer::serverFailed(const std::shared_ptr<Server>&, const std::string& reason) {
    auto keep = shared_from_this();
    // Stopping first means the server, the own name and the connections are already gone when the
    // termination is reported.
    stop();
    reportTerminated(reason);
}

std::optional<std::string> LocalPeer::refusalOf(uint32_t host, int64_t now) {
    if (heldBy(host) >= shareOf(host, now)) return "its host holds its share already";
    // Entries are in order of time, so pruning stops at the first recent one. An accept exactly
    // one second old no longer counts.
    while (!recentAccepts_.empty() && now - recentAccepts_.front().first >= platform::Clock::kNanosPerSecond)
        recentAccepts_.pop_front();
    const auto recentFromHost = std::count_if(recentAccepts_.begin(), recentAccepts_.end(),
                                              [host](const auto& accepted) { return accepted.second == host; });
    if (size_t(recentFromHost) >= kMaxNewClientsPerHostPerSecond)
        return "its host opened " + std::to_string(kMaxNewClientsPerHostPerSecond) + " within the last second";
    // A full house refuses only when no connection would give way; handleNewConnection() then
    // closes the one that does.
    if (clients_.size() >= kMaxClients && !placeFor(host, now).connection)
        return std::to_string(kMaxClients) + " are open already";
    return std::nullopt;
}

LocalPeer::Place LocalPeer::placeFor(uint32_t host, int64_t now) const {
    // The host failing most, then holding most, gives up a place: one that has
    // not greeted yet, else its oldest.
    std::map<uint32_t, size_t> held;
    for (const auto& [connection, client] : clientState_) ++held[client.host];
    // Indexing adds the newcomer's host with 0 places when it has none; the loop below skips that
    // entry.
    const size_t newcomerHolds = held[host];
    const int newcomerFailures = failuresOf(host, now);
    std::optional<std::pair<int, size_t>> worst;
    uint32_t worstHost = 0;
    for (const auto& [candidate, count] : held) {
        const int failures = failuresOf(candidate, now);
        // The + 1 demands a real gain in balance. With equal failures, a newcomer's host holding 3
        // can take from one holding 5, leaving 4 and 4; taking from one holding 4 would only swap
        // the two, and they could displace each other forever.
        const bool yields = failures > newcomerFailures || (failures == newcomerFailures && count > newcomerHolds + 1);
        if (candidate == host || !yields) continue;
        // Pairs compare failures first, then places: a host with 2 failures and 1 place ranks
        // above one with 1 failure and 10 places.
        const std::pair<int, size_t> rank{failures, count};
        if (!worst || rank > *worst) worst = rank, worstHost = candidate;
    }
    // The silent flag is set even when no connection was found, so callers must test the
    // connection first.
    if (!worst) return {silentPlaceFor(host, now, held), true};
    std::shared_ptr<Connection> oldest;
    for (const auto& connection : clients_) {
        const Client& client = clientState_.at(connection.get());
        if (client.host != worstHost) continue;
        // A claimer still waiting on a liveness check has no device either, so it goes before any
        // greeted connection of its host.
        if (!client.device) return {connection};
        if (!oldest) oldest = connection;
    }
    return {oldest};
}

std::shared_ptr<Connection> LocalPeer::silentPlaceFor(uint32_t host, int64_t now,
                                                      const std::map<uint32_t, size_t>& held) const {
    const auto isSilent = [&](const Client& client) {
        return client.device && !client.heard && now - client.greetedAt >= kHearingGrace;
    };
    // A host whose own connections say nothing has no claim on another's silent place.
    for (const auto& [connection, client] : clientState_)
        if (client.host == host && isSilent(client)) return nullptr;
    std::shared_ptr<Connection> silent;
    size_t silentHolds = 0;
    for (const auto& connection : clients_) { // oldest first
        const Client& client = clientState_.at(connection.get());
        if (client.host == host || !isSilent(client)) continue;
        // On equal counts the earlier connection stays chosen, which makes it the oldest one.
        if (silent && held.at(client.host) <= silentHolds) continue;
        silent = connection;
        silentHolds = held.at(client.host);
    }
    return silent;
}

void LocalPeer::handleNewConnection(const std::shared_ptr<Connection>& connection) {
    // A connection announced twice is ignored, so it cannot take two places or have its greeting
    // timer restarted.
    if (std::find(clients_.begin(), clients_.end(), connection) != clients_.end()) return;
    const uint32_t host = peerHost(connection->connectedSocketHandle());
    const int64_t now = platform::Clock::monotonicNanos();
    if (const auto refusal = refusalOf(host, now)) {
        reasons_.write("refusing an incoming connection: " + *refusal);
        connection->close();
        return;
    }
    if (clients_.size() >= kMaxClients) {
        // refusalOf() has just found a place with the same host and time, and nothing has changed
        // since, so the connection here is not null.
        const Place place = placeFor(host, now);
        if (place.silent) {
            dropClient(place.connection, "it said nothing since it greeted, and a newcomer needs its place");
        } else {
            reasons_.write("closing an incoming connection: its host holds more places than a newcomer's");
            // Holding many places is no failure, so this bypasses dropClient() and leaves the
            // host's share as it was.
            place.connection->close();
            removeClient(place.connection);
        }
    }
    if (recentAccepts_.size() >= kRecentAcceptsKept) recentAccepts_.pop_front();
    // Only accepted connections are recorded; refused attempts do not prolong a host's wait.
    recentAccepts_.emplace_back(now, host);
    auto self = sharedAs<LocalPeer>();
    connection->setDelegate(std::weak_ptr<ConnectionDelegate>(self));
    clients_.push_back(connection);
    // The timer is stored in this object's own state, so its callback holds weak pointers and
    // keeps neither the peer nor the connection alive.
    std::weak_ptr<LocalPeer> weakSelf = self;
    std::weak_ptr<Connection> weakConnection = connection;
    auto timer = platform::Timer::create(networking::kGreetingTimeout, false, [weakSelf, weakConnection](platform::Timer&) {
        const auto peer = weakSelf.lock();
        const auto silent = weakConnection.lock();
        if (peer && silent) peer->dropClient(silent, "it did not greet in time");
    });
    platform::RunLoop::current()->addTimer(timer, platform::RunLoop::kCommonModes);
    clientState_[connection.get()] = Client{host, std::nullopt, timer};
}

void LocalPeer::connectionAttemptFailed(const std::shared_ptr<Connection>& connection) {
    reasons_.write("an incoming connection failed to open");
    removeClient(connection);
}

void LocalPeer::connectionTerminated(const std::shared_ptr<Connection>& connection) {
    // A connection this device ended (a flood, a peer that stopped reading)
    // counts against its host, as does one closed before it greeted; one its
    // greeted device closed does not.
    if (!connection->endCause().empty()) return dropClient(connection, connection->endCause());
    // A claimer that hangs up while waiting has no device yet, so it counts as having ended before
    // greeting.
    const auto found = clientState_.find(connection.get());
    if (found != clientState_.end() && !found->second.device)
        return dropClient(connection, "it ended before greeting");
    removeClient(connection);
}

// Nothing to do: the other side speaks first, and its greeting timer has run since the connection
// was accepted.
void LocalPeer::connectionReadyForSendAndReceive(const std::shared_ptr<Connection>&) {}

void LocalPeer::acceptGreeting(const std::shared_ptr<Connection>& connection, const platform::Data& payload,
                               PacketHeader header) {
    const auto greeting = networking::readGreeting(payload, header);
    if (!greeting) return dropClient(connection, "it sent something else before greeting");
    // The missing own name is tested first because the checks below dereference it.
    if (!ownName_ || greeting->to != *ownName_)
        return dropClient(connection, "it dialed another device than this one");
    if (greeting->from == *ownName_) return dropClient(connection, "it is this device");
    // The reply is built once as a trial, so a name that cannot be answered is turned away before
    // it is registered or claimed.
    if (!networking::greetingPacket({*ownName_, greeting->from}))
        return dropClient(connection, "its name cannot be answered");
    Client& client = clientState_.at(connection.get());
    // From here a claimer's wait is limited by the holder's check instead of the greeting timer.
    client.greetingTimer->invalidate();
    client.greetingTimer.reset();
    const auto holder = std::find_if(clients_.begin(), clients_.end(), [&](const auto& other) {
        return other != connection && clientState_.at(other.get()).device == greeting->from;
    });
    if (holder != clients_.end()) return claim(connection, greeting->from, *holder);
    greet(connection, greeting->from);
}

void LocalPeer::greet(const std::shared_ptr<Connection>& connection, const std::string& device) {
    Client& client = clientState_.at(connection.get());
    // From this assignment on, sendPacket() includes the connection and other greetings under this
    // name must claim it.
    client.device = device;
    client.greetedAt = platform::Clock::monotonicNanos();
    if (const auto reply = networking::greetingPacket({*ownName_, device}))
        connection->sendNetworkPacket(*reply, PacketHeader{0, PacketHeader::kCommand});
}

void LocalPeer::claim(const std::shared_ptr<Connection>& connection, const std::string& device,
                      const std::shared_ptr<Connection>& holder) {
    // Marked before looking for a running check, so that settle() finds every claimer, including
    // those that join a check late.
    clientState_.at(connection.get()).claimed = device;
    if (checks_.count(device)) return; // it waits on the check under way
    std::weak_ptr<LocalPeer> weakSelf = sharedAs<LocalPeer>();
    // Kept only to compare addresses; it is never dereferenced, so it may outlive the connection.
    const Connection* held = holder.get();
    auto timer = platform::Timer::create(double(kLivenessTimeout) / 1e9, false, [weakSelf, device, held](platform::Timer&) {
        const auto peer = weakSelf.lock();
        if (!peer) return;
        // The holder is compared as well as the name, so a late time-out does not end a newer
        // check of the same name with another holder.
        const auto check = peer->checks_.find(device);
        if (check != peer->checks_.end() && check->second.holder == held) peer->settle(device, false);
    });
    platform::RunLoop::current()->addTimer(timer, platform::RunLoop::kCommonModes);
    // Recorded before the ping goes out: if that write fails and removes the holder,
    // removeClient() finds the check and settles it.
    checks_[device] = Check{held, timer};
    if (const auto ping = networking::livenessPacket(networking::kPingCommand, *ownName_))
        holder->sendNetworkPacket(*ping, PacketHeader{0, PacketHeader::kCommand});
}

void LocalPeer::settle(const std::string& device, bool holderAlive) {
    const auto found = checks_.find(device);
    if (found == checks_.end()) return;
    const Check check = found->second;
    // Erased before anything is closed, so removeClient() below finds no check for this holder and
    // does not settle the name again.
    checks_.erase(found);
    check.timer->invalidate();
    std::vector<std::shared_ptr<Connection>> claimers; // oldest first
    for (const auto& connection : clients_)
        if (clientState_.at(connection.get()).claimed == device) claimers.push_back(connection);
    const auto holder = std::find_if(clients_.begin(), clients_.end(),
                                     [&](const auto& connection) { return connection.get() == check.holder; });
    if (!holderAlive && holder != clients_.end()) {
        const auto stale = *holder;
        reasons_.write("closing an incoming connection: it did not answer a liveness check");
        // The stale holder is closed without counting a failure against its host, unlike the
        // claimers that lose out below.
        stale->close();
        removeClient(stale);
    }
    for (size_t i = 0; i < claimers.size(); ++i) {
        if (!clientState_.count(claimers[i].get())) continue; // gone meanwhile
        // With claimers A, B and C in order of arrival, a live holder means all three are dropped;
        // otherwise A and B are dropped and C is greeted.
        if (holderAlive || i + 1 < claimers.size()) {
            dropClient(claimers[i], holderAlive ? "its name is held by a live connection" : "a newer connection claimed its name");
            continue;
        }
        // Left set, this would make receivedNetworkPacket() drop the new holder at its next
        // packet.
        clientState_.at(claimers[i].get()).claimed.reset();
        greet(claimers[i], device);
    }
}

void LocalPeer::receivedNetworkPacket(const platform::Data& payload, PacketHeader header,
                                      const std::shared_ptr<Connection>& connection) {
    // Dropping a connection or forwarding a packet may release the last outside reference to this
    // peer; this one lasts until the method returns.
    auto keep = shared_from_this();
    const auto found = clientState_.find(connection.get());
    if (found == clientState_.end()) return;
    // Tested before the device: a claimer has none yet, and its packet would otherwise be read as
    // a second greeting.
    if (found->second.claimed) return dropClient(connection, "it spoke before its greeting was answered");
    if (!found->second.device) return acceptGreeting(connection, payload, header);
    const std::string sender = *found->second.device; // a copy: the delegate may close the connection
    // Anything from a holder under a liveness check shows it alive; its pong goes no further.
    const auto check = checks_.find(sender);
    // Settling in the holder's favour drops only claimers, so the iterator to the holder's own
    // state stays valid for the lines below.
    if (check != checks_.end() && check->second.holder == connection.get()) settle(sender, true);
    if (networking::isLivenessPacket(payload, header, networking::kPongCommand)) return;
    // Only what it says keeps a place: a pong is answered by the peer's transport on its own,
    // so a silent device that is pinged would otherwise count as heard.
    found->second.heard = true;
    // Comes last because the delegate may remove this connection, after which its state must not
    // be touched.
    forward(payload, header, sender);
}
