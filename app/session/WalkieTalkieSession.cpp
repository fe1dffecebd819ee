#include "app/session/WalkieTalkieSession.h"

#include "app/networking/LocalPeer.h"
#include "app/session/NetworkManagerMesh.h"
#include "app/session/NetworkVoice.h"
#include "app/session/PeerCommand.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <iterator>

namespace session {
namespace {

constexpr const char* kSessionObject = "WalkieTalkieSession";

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

std::shared_ptr<WalkieTalkieSession> WalkieTalkieSession::create(MeshFactory meshes) {
    if (!meshes)
        meshes = [] { return std::make_shared<NetworkManagerMesh>(); };
    return std::shared_ptr<WalkieTalkieSession>(new WalkieTalkieSession(std::move(meshes)));
}

WalkieTalkieSession::WalkieTalkieSession(MeshFactory meshes) : meshes_(std::move(meshes)) {}

WalkieTalkieSession::~WalkieTalkieSession() {
    followLifecycle(false);
}

void WalkieTalkieSession::setTalkButtonEnabled(bool enabled) {
    if (OnTalkButtonEnabled)
        OnTalkButtonEnabled(enabled);
}

// --- Running -------------------------------------------------------------------

void WalkieTalkieSession::start() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kSessionObject);
    if (voice_)
        voice_->stopAll();
    mesh_ = meshes_();
    peersInMyChannel_.clear();
    peersHandshake_.clear();
    peerChannelDict_.clear();
    channelArrivals_.clear();
    owedHandshakeAcks_.clear();
    listeningTo_.reset();
    followLifecycle(true);
    mesh_->start(weak_from_this());
    mesh_->sendToListeners(peer_command::kPeerChannelUpdated, peer_command::channelPayload());
    updatePeersInMyChannel();
}

void WalkieTalkieSession::stop() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kSessionObject);
    followLifecycle(false);
    if (mesh_)
        mesh_->stop();
    mesh_.reset();
    if (voice_)
        voice_->stopAll();
}

void WalkieTalkieSession::followLifecycle(bool follow) {
    if (follow == followingLifecycle_)
        return;
    followingLifecycle_ = follow;
    auto& center = platform::NotificationCenter::defaultCenter();
    if (!follow) {
        center.removeObserver(this);
        return;
    }
    std::weak_ptr<WalkieTalkieSession> weak = weak_from_this();
    const std::pair<const char*, void (WalkieTalkieSession::*)()> steps[] = {
        {kDidEnterBackgroundNotification, &WalkieTalkieSession::enterBackground},
        {kWillEnterForegroundNotification, &WalkieTalkieSession::enterForeground},
    };
    for (const auto& [name, step] : steps)
        center.addObserver(this, name, nullptr, [weak, step = step](const platform::Notification&) {
            if (auto self = weak.lock())
                ((*self).*step)();
        });
}

// --- The mesh's reports ---------------------------------------------------------

void WalkieTalkieSession::meshAudioReadyForPlayback() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kSessionObject);
    if (!voice_ || voice_->isPlaying())
        return;
    startNetworkPlayback();
}

void WalkieTalkieSession::meshConnectionWillStart(const std::string&) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kSessionObject);
    updateSpeakButtonState();
}

void WalkieTalkieSession::meshConnectionDidStart() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kSessionObject);
    greetNewPeers();
}

void WalkieTalkieSession::meshCommandReceived(const platform::Value& command) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kSessionObject);
    handleRemoteCommand(command);
}

void WalkieTalkieSession::greetNewPeers() {
    if (!mesh_)
        return;
    const auto own = mesh_->ownName();
    for (const auto& name : mesh_->connectedPeers()) {
        if (name == own || contains(peersHandshake_, name))
            continue;
        // A connection still resolving its service keeps the greeting until it is ready.
        mesh_->sendToPeers(peer_command::kHandshake, peer_command::channelPayload(), {name});
        peersHandshake_.push_back(name);
        platform::Log::write("sending handshake ping to peer");
        if (owedHandshakeAcks_.erase(name)) {
            platform::Log::write("answering an earlier handshake of " + name);
            mesh_->sendToPeers(peer_command::kHandshakeAck, peer_command::channelPayload(), {name});
        }
        if (auto receiver = observer())
            receiver->onPeerConnected();
        if (!mesh_)
            return; // the observer left the mode
    }
}

void WalkieTalkieSession::meshPeerTerminated(const std::string& name) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kSessionObject);
    if (!mesh_)
        return;
    // Only a device greeted over the connection was reported as come. An
    // attempt that ends before that (a retry to a device that has just left,
    // still listed on the network) is no departure: told as one, a talker
    // counted the same listener gone twice and stopped waiting for the others.
    const bool greeted = contains(peersHandshake_, name);
    if (auto receiver = greeted ? observer() : nullptr)
        receiver->onPeerDisconnected();
    if (mesh_ && mesh_->connectedPeers().empty()) {
        updateSpeakButtonState();
        if (auto receiver = greeted ? observer() : nullptr)
            receiver->onAllPeersDisconnected();
    }
    forgetPeer(name);
    owedHandshakeAcks_.erase(name);
    peersHandshake_.erase(std::remove(peersHandshake_.begin(), peersHandshake_.end(), name),
                          peersHandshake_.end());
    // A talker that vanished before announcing the end never will: what
    // arrived of its talk still plays, and the talk is over either way.
    if (listeningTo_ == name && voice_ && !voice_->isPlaying())
        talkEnded();
}

// --- The tables -----------------------------------------------------------------

void WalkieTalkieSession::updatePeersInMyChannel() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kSessionObject);
    std::vector<std::string> now;
    for (const auto& [name, channel] : peerChannelDict_) {
        if (channel == peer_command::kChannel)
            now.push_back(name);
    }
    // Only what changed is logged: every command comes here, and a line per
    // peer per command made a flood of spoofed senders a flood of log lines.
    // Both lists are sorted (the table is a map).
    std::vector<std::string> joined, left;
    std::set_difference(now.begin(), now.end(), peersInMyChannel_.begin(), peersInMyChannel_.end(),
                        std::back_inserter(joined));
    std::set_difference(peersInMyChannel_.begin(), peersInMyChannel_.end(), now.begin(), now.end(),
                        std::back_inserter(left));
    for (const auto& name : joined)
        reasons_.write("updated peers in my channel", name + " joined");
    for (const auto& name : left)
        reasons_.write("updated peers in my channel", name + " left");
    peersInMyChannel_ = std::move(now);
    updateSpeakButtonState();
}

void WalkieTalkieSession::updateSpeakButtonState() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kSessionObject);
    setTalkButtonEnabled(!peersInMyChannel_.empty() && numberOfPeersConnected() > 0);
}

int WalkieTalkieSession::numberOfPeersConnected() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kSessionObject);
    return mesh_ ? int(mesh_->connectedPeers().size()) : 0;
}

void WalkieTalkieSession::recordChannel(const std::string& name, int64_t channel) {
    if (peerChannelDict_.emplace(name, channel).second) {
        channelArrivals_.push_back(name);
        const auto connected = mesh_ ? mesh_->connectedPeers() : std::vector<std::string>{};
        const auto unconnected = std::count_if(channelArrivals_.begin(), channelArrivals_.end(),
                                               [&](const std::string& known) { return !contains(connected, known); });
        if (size_t(unconnected) > kMaxUnconnectedPeers) {
            const auto oldest = std::find_if(channelArrivals_.begin(), channelArrivals_.end(),
                                             [&](const std::string& known) { return !contains(connected, known); });
            const std::string forgotten = *oldest; // a copy: forgetPeer reorders the list it lives in
            reasons_.write("forgetting the channel of a device: too many devices without a connection", forgotten);
            forgetPeer(forgotten);
        }
        return;
    }
    peerChannelDict_[name] = channel;
}

void WalkieTalkieSession::forgetPeer(const std::string& name) {
    peerChannelDict_.erase(name);
    channelArrivals_.erase(std::remove(channelArrivals_.begin(), channelArrivals_.end(), name), channelArrivals_.end());
}

// --- Commands -------------------------------------------------------------------

void WalkieTalkieSession::handleRemoteCommand(const platform::Value& command) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kSessionObject);
    // What peers send is logged by kind and time, not command by command: a
    // host opening connection after connection cannot fill the log.
    std::string why;
    const auto received = peer_command::read(command, &why);
    if (!received) {
        reasons_.write("ignoring a malformed command", why);
        return;
    }
    reasons_.write(std::string("OnRemoteCommandReceived ") +
                       (received->kind == peer_command::Kind::Unknown ? "(unknown)" : received->name),
                   "commandDict: " + command.description());
    using peer_command::Kind;
    switch (received->kind) {
    case Kind::Handshake:
    case Kind::HandshakeAck:
    case Kind::PeerChannelUpdated: {
        const auto channel = received->channel();
        if (!channel) {
            reasons_.write("ignoring a command without a channel", received->name);
            return;
        }
        recordChannel(received->from, *channel);
        updatePeersInMyChannel();
        if (received->kind == Kind::Handshake) {
            // The answer goes over this device's own connection to the greeter. A
            // greeter found before this device found it has none yet: the answer
            // waits for that connection instead of being lost.
            if (mesh_ && contains(mesh_->connectedPeers(), received->from))
                mesh_->sendToPeers(peer_command::kHandshakeAck, peer_command::channelPayload(), {received->from});
            else if (owedHandshakeAcks_.size() < LocalPeer::kMaxClients)
                owedHandshakeAcks_.insert(received->from);
            reasons_.write("got handshake from remote, sending ACK");
        } else if (received->kind == Kind::HandshakeAck) {
            reasons_.write("got handshake ACK, we are all set :)");
        } else {
            reasons_.write("remote channel updated");
        }
        break;
    }
    case Kind::PeerWillStartAudio:
        setTalkButtonEnabled(false);
        // Audio left over from an earlier talk that never reached playback
        // must not play in front of this one.
        if (mesh_ && voice_ && !voice_->isPlaying())
            mesh_->dropBufferedAudio();
        if (auto receiver = observer())
            receiver->onNetworkReceivingWillStart();
        peerSenderDict_ = received->payload;
        listeningTo_ = received->sender().value_or(received->from);
        break;
    case Kind::PeerWillFinishAudio:
        // Everything of the talk came before its end on this ordered connection.
        if (voice_ && !voice_->isPlaying())
            talkEnded();
        break;
    case Kind::RemoteStartAudio: {
        const auto sender = received->sender();
        if (mesh_)
            reasons_.write("remote did start playing audio", "sender: " + sender.value_or("(null)"));
        if (sender && mesh_ && sender == mesh_->ownName()) {
            reasons_.write("I 'M THE SENDER!!!");
            if (auto receiver = observer())
                receiver->onNetworkSendingDidStartRemotePeerDidReceived();
        }
        break;
    }
    case Kind::RemoteFinishAudio: {
        const auto sender = received->sender();
        if (sender && mesh_ && sender == mesh_->ownName()) {
            if (auto receiver = observer())
                receiver->onNetworkSendingDidFinishRemotePeerDidFinished();
        }
        break;
    }
    case Kind::Unknown:
        reasons_.write("ignoring unknown command", received->name);
        break;
    }
}

// --- This device's talk ---------------------------------------------------------

void WalkieTalkieSession::beginTalk() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kSessionObject);
    sendToPeersInMyChannel(peer_command::kPeerWillStartAudio);
    if (voice_)
        voice_->startRecording();
    if (auto receiver = observer())
        receiver->onNetworkSendingDidStart();
}

void WalkieTalkieSession::endTalk() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kSessionObject);
    // The stop hands over the last, partly filled buffer, and only then is the
    // end announced, so a listener knows at the announcement that the talk's
    // audio is complete.
    if (voice_)
        voice_->stopRecording();
    sendToPeersInMyChannel(peer_command::kPeerWillFinishAudio);
    if (auto receiver = observer())
        receiver->onNetworkSendingDidFinish();
}

void WalkieTalkieSession::sendToPeersInMyChannel(const char* command) {
    if (!mesh_)
        return;
    const auto own = mesh_->ownName();
    if (!own) {
        // Between a return from the background and the next publication this device has no name to announce.
        platform::Log::write(std::string("no service name yet, not announcing ") + command);
        return;
    }
    mesh_->sendToPeers(command, peer_command::senderPayload(*own), peersInMyChannel_);
}

void WalkieTalkieSession::audioDataReadyToSend(const platform::Data& data) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kSessionObject);
    if (mesh_)
        mesh_->sendAudio(data, peersInMyChannel_);
}

// --- Received voice -------------------------------------------------------------

bool WalkieTalkieSession::isPlaying() const {
    return voice_ && voice_->isPlaying();
}

bool WalkieTalkieSession::startNetworkPlayback() {
    setTalkButtonEnabled(false);
    // A short talk can run dry while the engine fills its first buffers: the
    // engine then reports the end from inside the start. The start is told
    // first, then the end, so the talker hears of both in their order.
    startingPlayback_ = true;
    finishedWhileStarting_ = false;
    voice_->startPlaying();
    startingPlayback_ = false;
    // The engine refuses to play while this device records its own talk:
    // then nobody hears anything yet, and the talker must not be told so.
    if (!isPlaying() && !finishedWhileStarting_)
        return false;
    if (auto receiver = observer())
        receiver->onNetworkReceivingDidStart();
    reportToTalker(peer_command::kRemoteStartAudio);
    if (finishedWhileStarting_)
        playbackDidFinish();
    return true;
}

void WalkieTalkieSession::talkEnded() {
    // A talk too short to have reached the playback threshold still plays now.
    if (!(mesh_ && mesh_->hasBufferedAudio()) || !startNetworkPlayback())
        playbackDidFinish();
}

void WalkieTalkieSession::reportToTalker(const char* command) {
    if (!mesh_)
        return;
    const platform::Value payload = peerSenderDict_.hasValue() ? peerSenderDict_ : platform::Value("");
    mesh_->sendToListeners(command, payload);
}

void WalkieTalkieSession::playbackDidFinish() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kSessionObject);
    if (startingPlayback_) {
        finishedWhileStarting_ = true;
        return;
    }
    listeningTo_.reset();
    updateSpeakButtonState();
    if (auto receiver = observer())
        receiver->onNetworkReceivingDidFinish();
    reportToTalker(peer_command::kRemoteFinishAudio);
}

std::optional<platform::Data> WalkieTalkieSession::audioToPlay(unsigned maxLength) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kSessionObject);
    if (!mesh_)
        return std::nullopt;
    return mesh_->takeAudio(maxLength);
}

// --- Background and foreground --------------------------------------------------

void WalkieTalkieSession::enterBackground() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kSessionObject);
    if (!mesh_)
        return;
    mesh_->pause();
    if (voice_)
        voice_->stopAll();
    if (mesh_)
        mesh_->dropBufferedAudio();
}

void WalkieTalkieSession::enterForeground() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kSessionObject);
    if (mesh_)
        mesh_->resume();
}

} // namespace session
