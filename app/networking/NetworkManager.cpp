/*
 * Joins the device's server, the service browser, the outgoing connections and the scheduler into
 * one loop. startServer publishes, publication starts the browser, and its batches pass through
 * listChanged into the scheduler, which tells updateConnections what to end and what to dial.
 * Peers report greetings, packets and endings through the delegate methods, and these feed the
 * scheduler again; one timer wakes the loop at the next deadline. remoteDict_ and the scheduler
 * both track connections by dialed name, so a change to one usually needs its counterpart in the
 * other.
 */
#include "app/networking/NetworkManager.h"

#include "app/networking/CommandArchive.h"
#include "app/networking/Connection.h"
#include "app/networking/LocalPeer.h"
#include "app/networking/MeshGreeting.h"
#include "app/networking/NetworkConfig.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"
#include "app/networking/RemotePeer.h"
#include "app/networking/Server.h"
#include "app/networking/ServerBrowser.h"

#include "platform/net/NetService.h"

#include <algorithm>

namespace {

// The scheduler counts in nanoseconds: 3.0 s * 1e9 = 3,000,000,000. Changing one of the two
// constants alone stops the build.
static_assert(ConnectionScheduler::kGreetingTimeout == int64_t(networking::kGreetingTimeout * 1e9),
              "an outgoing connection waits for its greeting as long as an incoming one");
static_assert(ConnectionScheduler::kHearingGrace == LocalPeer::kHearingGrace,
              "a device never heard keeps a place as long either way");

// The address that announced a found service, as the scheduler tells announcers apart.
ConnectionScheduler::Announcer announcerOf(const platform::NetService& service) {
    // The four address parts are packed with the first one highest: 10, 0, 0, 7 gives 0x0A000007.
    // Each is cast before its shift, so the shift is done on an Announcer value.
    const auto& a = service.announcer();
    return ConnectionScheduler::Announcer(a[0]) << 24 | ConnectionScheduler::Announcer(a[1]) << 16 |
           ConnectionScheduler::Announcer(a[2]) << 8 | ConnectionScheduler::Announcer(a[3]);
}

} // namespace

// The manager has to be owned by a shared_ptr, because weak_from_this and shared_from_this are
// used throughout. Key is private, so outside code cannot name it to construct a manager another
// way.
std::shared_ptr<NetworkManager> NetworkManager::create() { return std::make_shared<NetworkManager>(Key{}); }

NetworkManager::NetworkManager(Key) {
    NetworkConfig::shared().setDomain(kDomain);
    NetworkConfig::shared().setType(kServiceType);
}

// The weak references handed to peers, blocks and the timer have expired by now, so callbacks that
// lock them return at once. The peers are therefore stopped directly, without endRemote and its
// OnRemotePeerTerminated report.
NetworkManager::~NetworkManager() {
    platform::Log::write("dealloc: NetworkManager");
    if (retryTimer_) retryTimer_->invalidate();
    for (auto& [name, peer] : remoteDict_) peer->stop();
    if (browser_) browser_->stop();
    if (local_) local_->stop();
}

std::optional<std::string> NetworkManager::ownRegisteredName() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
    if (!local_ || !local_->server()) return std::nullopt;
    return local_->server()->registeredName();
}

std::optional<std::string> NetworkManager::greetingName() const {
    if (auto registered = ownRegisteredName()) return registered;
    // A publication under way: its name is the one others will dial.
    const auto server = local_ ? local_->server() : nullptr;
    const auto service = server ? server->netService() : nullptr;
    if (service) return service->name();
    return std::nullopt;
}

// Names from earlier publications stay in ownPublishedNames_, so a record still announced under an
// old name is not dialed either. With no greeting name the comparison is false, since an empty
// optional equals no string.
bool NetworkManager::isOwnService(const std::string& name) const {
    // A publication still under way is this device too, though its name is not confirmed yet.
    return ownPublishedNames_.count(name) || greetingName() == name;
}

void NetworkManager::log(const std::string& message) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
    // The block is copied before the call, here and at the other callbacks, so that it may replace
    // or clear its own member while it runs.
    if (auto block = OnNetworkLogMessage) block(message);
}

void NetworkManager::startServer() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
    remoteDict_.clear();
    local_ = LocalPeer::create();
    local_->setDelegate(weak_from_this());
    // The block is stored in local_, which this manager owns; a strong reference here would form a
    // cycle and keep both alive.
    std::weak_ptr<NetworkManager> weak = weak_from_this();
    local_->localConnectionPublishedBlock = [weak] {
        auto self = weak.lock();
        if (!self) return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "NetworkManager");
        // Recorded before the browser starts, so the device's own service is already recognised
        // when the first batch arrives.
        if (auto name = self->ownRegisteredName()) self->ownPublishedNames_.insert(*name);
        self->startBrowser();
    };
    local_->start();
}

void NetworkManager::startBrowser() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
    if (browser_) browser_->stop();
    scheduler_.unlistAll(); // the new browser lists anew
    browser_ = ServerBrowser::create();
    std::weak_ptr<NetworkManager> weak = weak_from_this();
    browser_->serversUpdatedBlock = [weak] {
        auto self = weak.lock();
        if (!self) return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "NetworkManager");
        if (!self->browser_) return;
        // The scheduler has to learn of the batch first: updateConnections asks it which names are
        // due, and a device just found would otherwise be missed in this pass.
        self->listChanged();
        self->updateConnections();
    };
    browser_->start();
}

void NetworkManager::logDevice(const std::string& message) {
    if (!crowded_) log(message);
}

void NetworkManager::listChanged() {
    // Only what the batch changed: a crowded list costs its changes, not a pass.
    const int64_t now = platform::Clock::monotonicNanos();
    std::vector<std::string> added, firstOfAHost;
    for (const auto& [service, came] : browser_->lastBatch()) {
        const std::string& name = service->name();
        if (isOwnService(name)) continue;
        // Taken just before this one service is listed, so a higher count afterwards means its
        // announcer was new. For example, 4 before and 5 after puts the name in firstOfAHost; 4
        // and 4 means another device of a known host.
        const size_t hosts = scheduler_.announcerCount();
        if (!came) scheduler_.unlisted(name);
        else if (scheduler_.listed(name, announcerOf(*service), now)) added.push_back(name);
        if (came && scheduler_.announcerCount() > hosts) firstOfAHost.push_back(name);
    }
    const size_t listed = scheduler_.listedCount();
    const bool crowded = listed > kQuietListSize;
    // Acts on the crossing alone: 33 listed devices turn crowding on, 32 turn it off. Each
    // crossing refills the allowance of host lines.
    if (crowded != crowded_) {
        crowded_ = crowded;
        hostLinesLeft_ = kQuietListSize;
        platform::Log::write(crowded ? std::to_string(listed) + " devices on the network, more than " +
                                           std::to_string(kQuietListSize) + ": no line per device from now on"
                                     : "the network lists " + std::to_string(listed) +
                                           " devices again: one line per device");
    }
    // Comes after crowded_ is updated, so a first batch of 40 devices gives the summary line and
    // then lines for new hosts, not 40 lines.
    for (const auto& name : added) logDevice("peer found in network: " + name);
    if (!crowded_) return;
    for (const auto& name : firstOfAHost) {
        if (hostLinesLeft_ == 0) break;
        --hostLinesLeft_;
        log("peer found in network: " + name + " (the first device of a host not seen before)");
    }
}

void NetworkManager::updateConnections() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
    if (!browser_) return;
    // Blocks called below may drop the last outside reference; this one keeps the manager alive
    // until the pass is over.
    auto self = shared_from_this();
    const int64_t now = platform::Clock::monotonicNanos();
    for (const auto& name : scheduler_.overdue(now)) {
        const auto found = remoteDict_.find(name);
        // A greeted connection can be overdue as well: it was made, but nothing acceptable was
        // heard over it in time. Other overdue names are attempts that did not get that far.
        if (found != remoteDict_.end() && found->second->isGreeted())
            reasons_.write("ending a connection never heard from: its place goes to another device", name);
        else
            logDevice("giving up on connecting to " + name + " for now");
        endRemote(name);
    }
    // Without a name of its own (between leaving and publishing again) this
    // device has nobody to greet as: attempts wait for the next publication.
    const auto own = greetingName();
    // Overdue connections were ended first, so the places they held can count in this pass.
    for (const auto& name : own ? scheduler_.due(now) : std::vector<std::string>{}) {
        if (!browser_) break; // a block below may have stopped everything
        const auto service = browser_->server(name);
        // The service may have left the browser's list, or the name may already have a connection.
        // Either way it is reported as failed, so that the scheduler backs off from it.
        if (!service || remoteDict_.count(name)) {
            scheduler_.failed(name, now);
            continue;
        }
        logDevice("connecting to: " + name);
        auto peer = RemotePeer::createWithNetService(service);
        // Entered before start(), so that a report the peer makes while starting can be matched to
        // its name by nameOf.
        remoteDict_[name] = peer;
        peer->setDelegate(weak_from_this());
        // The greeting is set before the connection starts. It carries this device's name and the
        // dialed one, which lets the other end notice that it was not the device meant.
        peer->greet(*own, name);
        // OnRemotePeerConnectionWillStart is called once start() has succeeded. A failed start
        // skips both it and the OnRemotePeerTerminated report of endRemote.
        if (peer->start()) {
            if (auto block = OnRemotePeerConnectionWillStart) block(name);
        } else {
            // Left in place it would count as connected and block any later attempt.
            remoteDict_.erase(name);
            scheduler_.failed(name, now);
            logDevice("could not start a connection to: " + name);
        }
    }
    // Endings, failures and new attempts can all move the next deadline, so the timer is set once,
    // after them.
    armRetryTimer();
}

// Several reports in a row lead to one pass. It runs from the run loop, after the reporting peer's
// call has returned, so connections are not started from inside that call.
void NetworkManager::updateConnectionsSoon() {
    if (updateQueued_) return;
    updateQueued_ = true;
    std::weak_ptr<NetworkManager> weak = weak_from_this();
    platform::RunLoop::current()->perform([weak] {
        auto self = weak.lock();
        if (!self) return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "NetworkManager");
        // Cleared before the pass, so a request made during it queues another one instead of being
        // lost.
        self->updateQueued_ = false;
        self->updateConnections();
    });
}

void NetworkManager::armRetryTimer() {
    const auto next = scheduler_.nextDeadline();
    // With no deadline there is nothing to wait for. The timer is dropped, and a later call
    // creates a new one.
    if (!next) {
        if (retryTimer_) retryTimer_->invalidate();
        retryTimer_.reset();
        return;
    }
    // A pending timer is moved to the new deadline; a second one would run the pass twice. The
    // timer does not repeat, so once it is no longer valid a new one is made below.
    if (retryTimer_ && retryTimer_->isValid()) {
        retryTimer_->setFireDate(*next);
        return;
    }
    std::weak_ptr<NetworkManager> weak = weak_from_this();
    retryTimer_ = platform::Timer::createAt(*next, 0, false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->updateConnections();
    });
    platform::RunLoop::current()->addTimer(retryTimer_, platform::RunLoop::kCommonModes);
}

void NetworkManager::stopAll() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
    cleanBuffer();
    if (browser_) browser_->stop();
    if (local_) local_->stop();
    platform::Log::write("NetworkManager stopAll");
}

// Needs the confirmed name, not the one still being published: a receiver ignores a command whose
// sender name differs from the one its connection greeted as.
std::optional<platform::Value> NetworkManager::commandDictionary(const std::string& command, const platform::Value& payload) const {
    const auto own = ownRegisteredName();
    if (!own) {
        platform::Log::write("not ready for broadcasting yet: \npayload = " + payload.description());
        return std::nullopt;
    }
    return platform::Value::makeDictionary({{kCommandKey, command}, {kFromKey, *own}, {kPayloadKey, payload}});
}

void NetworkManager::broadcastCommand(const std::string& command, const platform::Value& payload) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
    const auto dictionary = commandDictionary(command, payload);
    // Without a registered name the command is dropped, not queued for later.
    if (dictionary && local_) local_->broadcastCommand(*dictionary);
}

void NetworkManager::broadcastCommand(const std::string& command, const platform::Value& payload,
                                      const std::vector<std::string>& peers) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
    const auto dictionary = commandDictionary(command, payload);
    if (!dictionary) return;
    // Each name is looked up afresh, so no iterator is held across a send that may change
    // remoteDict_. Names without a connection are skipped silently.
    for (const auto& name : peers) {
        auto found = remoteDict_.find(name);
        if (found != remoteDict_.end()) {
            auto peer = found->second; // sending may end the peer and remove it
            peer->broadcastCommand(*dictionary);
        }
    }
}

void NetworkManager::broadcastAudioData(const platform::Data& audio, const std::vector<std::string>& peers) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
    for (const auto& name : peers) {
        auto found = remoteDict_.find(name);
        if (found != remoteDict_.end()) {
            // Held by a reference of its own for the same reason as in broadcastCommand: the peer
            // may leave the map during the send.
            auto peer = found->second;
            peer->broadcastAudioData(audio);
        }
    }
}

void NetworkManager::broadcastAudioData(const platform::Data& audio) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
    if (local_) local_->broadcastAudioData(audio);
}

std::optional<platform::Data> NetworkManager::unBufferAudioDataWithMaxLength(size_t maxLength) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
    if (!receivedAudioBuffer_ || receivedAudioBuffer_->empty()) {
        platform::Log::write("received audio buffer is empty, will return nil");
        return std::nullopt;
    }
    // With 10,000 bytes held, a request for 4,096 returns those and leaves 5,904; with 60 held, a
    // request for 100 returns 60. Callers should ask for an even number, so that 16-bit samples
    // stay whole.
    const size_t n = std::min(maxLength, receivedAudioBuffer_->size());
    platform::Data slice(receivedAudioBuffer_->begin(), receivedAudioBuffer_->begin() + long(n));
    receivedAudioBuffer_->erase(receivedAudioBuffer_->begin(), receivedAudioBuffer_->begin() + long(n));
    return slice;
}

void NetworkManager::cleanBuffer() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
    // The buffer is emptied but stays present: receivedAudioBuffer() is nullopt until the first
    // audio is accepted, and an empty buffer after this.
    if (receivedAudioBuffer_) receivedAudioBuffer_->clear();
}

void NetworkManager::peerReceivedNetworkPacket(const platform::Data& payload, PacketHeader header,
                                               const std::string& sender) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
    auto self = shared_from_this(); // a block may release the manager
    // Packets of other types are ignored without a log line.
    if (header.packetType == PacketHeader::kAudio) receivedAudio(payload, sender);
    else if (header.packetType == PacketHeader::kCommand) receivedCommand(payload, sender);
}

void NetworkManager::receivedAudio(const platform::Data& payload, const std::string& sender) {
    if (payload.size() % 2 != 0) {
        // Not whole 16-bit samples: appending it would shift every later sample.
        reasons_.write("dropping audio packets of odd length", std::to_string(payload.size()) + " bytes");
        return;
    }
    scheduler_.heard(sender);
    if (!receivedAudioBuffer_) receivedAudioBuffer_.emplace();
    // Decided before appending: the first packet of a talk only buffers.
    const size_t buffered = receivedAudioBuffer_->size();
    // With packets of 2,000 bytes and nothing taken out, the first three find 0, 2,000 and 4,000
    // bytes and report buffering; the fourth finds 6,000 and reports ready.
    if (buffered <= kPlaybackThreshold) {
        if (auto block = OnRemoteAudioDataBuffering) block();
    } else {
        if (auto block = OnRemoteAudioDataReadyForPlayback) block();
    }
    // The blocks above may have taken audio out or cleared the buffer, so its size is read again
    // here instead of using `buffered`.
    auto& buffer = *receivedAudioBuffer_;
    const size_t total = buffer.size() + payload.size();
    const size_t excess = total - std::min(total, kMaxBufferedAudioBytes); // even: whole samples throughout
    // The oldest bytes go first. With 479,000 held and 3,000 arriving, the excess over 480,000 is
    // 2,000, all from the buffer. With 1,000 held and 490,000 arriving it is 11,000: the whole
    // buffer and the first 10,000 bytes of the packet.
    const size_t fromBuffer = std::min(excess, buffer.size());
    buffer.erase(buffer.begin(), buffer.begin() + long(fromBuffer));
    buffer.insert(buffer.end(), payload.begin() + long(excess - fromBuffer), payload.end());
    if (excess > 0 && !droppingAudio_)
        platform::Log::write("received audio exceeds " + std::to_string(kMaxBufferedAudioBytes) +
                             " bytes; dropping the oldest");
    droppingAudio_ = excess > 0;
}

void NetworkManager::receivedCommand(const platform::Data& payload, const std::string& sender) {
    const platform::Value command = networking::unarchiveCommand(payload);
    // The command and sender keys must be strings; the payload key is not checked here, so the
    // receiving block has to allow for its absence.
    if (!command.isDictionary() || !command[kCommandKey].isString() || !command[kFromKey].isString()) {
        reasons_.write("ignoring a command that is not a command dictionary", std::to_string(payload.size()) + " bytes");
        return;
    }
    if (command[kFromKey].stringOr("") != sender) {
        reasons_.write("ignoring a command signed with another name than its connection greeted as", sender);
        return;
    }
    // Reached after both checks, so a malformed or wrongly signed command does not count as
    // hearing from the device.
    scheduler_.heard(sender);
    if (auto block = OnRemoteCommandReceived) block(command);
}

void NetworkManager::peerTerminated(const std::shared_ptr<Peer>& peer, const std::string& reason) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
    auto self = shared_from_this();
    if (peer == local_) {
        local_->stop();
        if (auto block = OnLocalPeerTerminated) block();
        platform::Log::write("local peer terminated");
        return;
    }
    // A failed connect and a closed connection are the ordinary endings and get no reason line.
    if (reason != RemotePeer::kConnectFailedReason && reason != RemotePeer::kConnectionClosedReason)
        reasons_.write("ending an outgoing connection: " + reason);
    const std::string name = nameOf(peer);
    // The name is empty when the peer is not in remoteDict_, for instance after endRemote has
    // removed it; then there is nothing to end.
    if (!name.empty()) endRemote(name);
    updateConnectionsSoon(); // a place is free
}

// Matches by object identity, so a late report from an old peer is not taken for a newer
// connection to the same name.
std::string NetworkManager::nameOf(const std::shared_ptr<Peer>& peer) const {
    for (const auto& [name, remote] : remoteDict_)
        if (remote == peer) return name;
    return {};
}

std::vector<std::string> NetworkManager::greetedPeers() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
    std::vector<std::string> names;
    for (const auto& [name, remote] : remoteDict_)
        if (remote->isGreeted()) names.push_back(name);
    return names;
}

void NetworkManager::peerReachedAwaitingGreeting(const std::shared_ptr<Peer>& peer) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
    const std::string name = nameOf(peer);
    if (name.empty()) return;
    // From here the scheduler knows when the device was reached, which may change the next
    // deadline, so the timer is set again.
    scheduler_.reached(name, platform::Clock::monotonicNanos());
    armRetryTimer();
}

// `name` must not refer to the key inside remoteDict_: it is still used after the entry is erased.
void NetworkManager::endRemote(const std::string& name) {
    auto found = remoteDict_.find(name);
    if (found == remoteDict_.end()) return;
    // Keeps the peer alive past the erase, until this method returns.
    auto remote = found->second;
    remote->stop();
    remoteDict_.erase(found);
    scheduler_.failed(name, platform::Clock::monotonicNanos());
    // Called after the entry is gone and the scheduler is told, so a block that reads
    // remotePeerDict() no longer finds this connection.
    if (auto block = OnRemotePeerTerminated) block(name);
    if (!crowded_) platform::Log::write("remote peer terminated");
}

void NetworkManager::newPeerConnectedAndReadyForSendAndReceive() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManager");
    auto self = shared_from_this();
    // The report does not say which peer it is about, so every greeted connection is passed on,
    // including those the scheduler was told of before.
    for (const auto& [name, remote] : remoteDict_)
        if (remote->isGreeted()) scheduler_.connected(name, platform::Clock::monotonicNanos());
    updateConnectionsSoon(); // a place is free
    if (auto block = OnRemotePeerConnectionDidStart) block();
}
