// The multi-player protocol of the walkie-talkie: the mesh's blocks, the
// greetings, the channel tables, the commands of a talk, and the relay of
// received voice between the network manager and the audio engine.
#include "app/screens/WalkieTalkieView.h"

#include "app/audio/AudioEngine.h"
#include "app/networking/LocalPeer.h"
#include "app/networking/NetworkManager.h"
#include "app/screens/PeerCommand.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace screens {
namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The remote-peer table as the log shows it: {name = RemotePeer; ...}.
std::string describePeers(const NetworkManager& manager) {
    platform::Dictionary table;
    for (const auto& [name, peer] : manager.remotePeerDict())
        table[platform::Value(name)] = platform::Value("RemotePeer");
    return platform::Value::makeDictionary(std::move(table)).description();
}

} // namespace

void WalkieTalkieView::configMultiplayer() {
    networkManager_ = NetworkManager::create();
    peersInMyChannel_.clear();
    peersHandshake_.clear();
    peerChannelDict_.clear();
    owedHandshakeAcks_.clear();
    listeningTo_.reset();
    if (!observingLifecycle_) {
        std::weak_ptr<WalkieTalkieView> weak = weak_from_this();
        auto& center = platform::NotificationCenter::defaultCenter();
        center.addObserver(this, kDidEnterBackgroundNotification, nullptr,
                           [weak](const platform::Notification&) {
                               if (auto self = weak.lock())
                                   self->enterBackground();
                           });
        center.addObserver(this, kWillEnterForegroundNotification, nullptr,
                           [weak](const platform::Notification&) {
                               if (auto self = weak.lock())
                                   self->enterForeground();
                           });
        observingLifecycle_ = true;
    }
    installNetworkBlocks();
    networkManager_->startServer();
}

void WalkieTalkieView::teardownMultiplayer() {
    if (observingLifecycle_) {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        observingLifecycle_ = false;
    }
    if (networkManager_)
        networkManager_->stopAll();
    networkManager_.reset();
    if (audioEngine_)
        audioEngine_->stopAll();
}

void WalkieTalkieView::installNetworkBlocks() {
    std::weak_ptr<WalkieTalkieView> weak = weak_from_this();
    auto withSelf = [weak](auto action) {
        return [weak, action](auto&&... arguments) {
            if (auto self = weak.lock())
                action(*self, arguments...);
        };
    };
    NetworkManager& manager = *networkManager_;
    manager.OnNetworkLogMessage = [](const std::string& message) { platform::Log::write(message); };
    manager.OnRemoteAudioDataReadyForPlayback =
        withSelf([](WalkieTalkieView& self) { self.remoteAudioReadyForPlayback(); });
    manager.OnRemotePeerConnectionWillStart =
        withSelf([](WalkieTalkieView& self, const std::string&) { self.updateSpeakButtonState(); });
    manager.OnRemotePeerConnectionDidStart = withSelf([](WalkieTalkieView& self) { self.greetNewPeers(); });
    manager.OnRemotePeerTerminated =
        withSelf([](WalkieTalkieView& self, const std::string& name) { self.remotePeerTerminated(name); });
    manager.OnRemoteCommandReceived = withSelf(
        [](WalkieTalkieView& self, const platform::Value& command) { self.handleRemoteCommand(command); });
    manager.OnLocalPeerTerminated = [] {};
}

void WalkieTalkieView::greetNewPeers() {
    if (!networkManager_)
        return;
    const auto own = networkManager_->ownRegisteredName();
    for (const auto& [name, peer] : networkManager_->remotePeerDict()) {
        if (name == own || contains(peersHandshake_, name))
            continue;
        // A connection still resolving its service keeps the greeting until it is ready.
        networkManager_->broadcastCommand(peer_command::kHandshake, peer_command::channelPayload(), {name});
        peersHandshake_.push_back(name);
        platform::Log::write("sending handshake ping to peer");
        if (owedHandshakeAcks_.erase(name)) {
            platform::Log::write("answering an earlier handshake of " + name);
            networkManager_->broadcastCommand(peer_command::kHandshakeAck, peer_command::channelPayload(), {name});
        }
        if (auto receiver = delegate())
            receiver->onPeerConnected();
        if (!networkManager_)
            return; // the delegate left the mode
    }
}

void WalkieTalkieView::remotePeerTerminated(const std::string& name) {
    if (!networkManager_)
        return;
    if (auto receiver = delegate())
        receiver->onPeerDisconnected();
    if (networkManager_ && networkManager_->remotePeerDict().empty()) {
        updateSpeakButtonState();
        if (auto receiver = delegate())
            receiver->onAllPeersDisconnected();
    }
    peerChannelDict_.erase(name);
    owedHandshakeAcks_.erase(name);
    peersHandshake_.erase(std::remove(peersHandshake_.begin(), peersHandshake_.end(), name),
                          peersHandshake_.end());
    // A talker that vanished before announcing the end never will: what
    // arrived of its talk still plays, and the talk is over either way.
    if (listeningTo_ == name && audioEngine_ && !audioEngine_->isPlaying())
        talkEnded();
}

void WalkieTalkieView::updatePeersInMyChannel() {
    peersInMyChannel_.clear();
    for (const auto& [name, channel] : peerChannelDict_) {
        if (channel == peer_command::kChannel) {
            peersInMyChannel_.push_back(name);
            platform::Log::write("updated peers in my channel: " + name);
        }
    }
    updateSpeakButtonState();
}

void WalkieTalkieView::updateSpeakButtonState() {
    speakButtonEnabled_ = !peersInMyChannel_.empty() && numberOfPeersConnected() > 0;
}

int WalkieTalkieView::numberOfPeersConnected() const {
    return networkManager_ ? int(networkManager_->remotePeerDict().size()) : 0;
}

void WalkieTalkieView::handleRemoteCommand(const platform::Value& command) {
    platform::Log::write("OnRemoteCommandReceived commandDict: " + command.description());
    std::string why;
    const auto received = peer_command::read(command, &why);
    if (!received) {
        platform::Log::write("ignoring a malformed command: " + why);
        return;
    }
    using peer_command::Kind;
    switch (received->kind) {
    case Kind::Handshake:
    case Kind::HandshakeAck:
    case Kind::PeerChannelUpdated: {
        const auto channel = received->channel();
        if (!channel) {
            platform::Log::write("ignoring " + received->name + " without a channel");
            return;
        }
        peerChannelDict_[received->from] = *channel;
        updatePeersInMyChannel();
        if (received->kind == Kind::Handshake) {
            // The answer goes over this device's own connection to the greeter. A
            // greeter found before this device found it has none yet: the answer
            // waits for that connection instead of being lost.
            if (networkManager_ && networkManager_->remotePeerDict().count(received->from))
                networkManager_->broadcastCommand(peer_command::kHandshakeAck, peer_command::channelPayload(),
                                                  {received->from});
            else if (owedHandshakeAcks_.size() < LocalPeer::kMaxClients)
                owedHandshakeAcks_.insert(received->from);
            platform::Log::write("got handshake from remote, sending ACK");
        } else if (received->kind == Kind::HandshakeAck) {
            platform::Log::write("got handshake ACK, we are all set :)");
        } else {
            platform::Log::write("remote channel updated");
        }
        break;
    }
    case Kind::PeerWillStartAudio:
        speakButtonEnabled_ = false;
        // Audio left over from an earlier talk that never reached playback
        // must not play in front of this one.
        if (networkManager_ && audioEngine_ && !audioEngine_->isPlaying())
            networkManager_->cleanBuffer();
        if (auto receiver = delegate())
            receiver->onNetworkReceivingWillStart();
        peerSenderDict_ = received->payload;
        listeningTo_ = received->sender().value_or(received->from);
        break;
    case Kind::PeerWillFinishAudio:
        // Everything of the talk came before its end on this ordered connection.
        if (audioEngine_ && !audioEngine_->isPlaying())
            talkEnded();
        break;
    case Kind::RemoteStartAudio: {
        const auto sender = received->sender();
        if (networkManager_)
            platform::Log::write("remote did start playing audio: " + describePeers(*networkManager_) +
                                 " and sender: " + sender.value_or("(null)"));
        if (sender && networkManager_ && sender == networkManager_->ownRegisteredName()) {
            platform::Log::write("I 'M THE SENDER!!!");
            if (auto receiver = delegate())
                receiver->onNetworkSendingDidStartRemotePeerDidReceived();
        }
        break;
    }
    case Kind::RemoteFinishAudio: {
        const auto sender = received->sender();
        if (sender && networkManager_ && sender == networkManager_->ownRegisteredName()) {
            if (auto receiver = delegate())
                receiver->onNetworkSendingDidFinishRemotePeerDidFinished();
        }
        break;
    }
    case Kind::Unknown:
        platform::Log::write("ignoring unknown command " + received->name);
        break;
    }
}

// --- Received voice ----------------------------------------------------------

void WalkieTalkieView::remoteAudioReadyForPlayback() {
    if (!audioEngine_ || audioEngine_->isPlaying())
        return;
    startNetworkPlayback();
}

bool WalkieTalkieView::startNetworkPlayback() {
    speakButtonEnabled_ = false;
    // A short talk can run dry while the engine fills its first buffers: the
    // engine then reports the end from inside the start. The start is told
    // first, then the end, so the talker hears of both in their order.
    startingPlayback_ = true;
    finishedWhileStarting_ = false;
    audioEngine_->startPlayingFromNetwork();
    startingPlayback_ = false;
    // The engine refuses to play while this device records its own talk:
    // then nobody hears anything yet, and the talker must not be told so.
    if (!audioEngine_->isPlaying() && !finishedWhileStarting_)
        return false;
    if (auto receiver = delegate())
        receiver->onNetworkReceivingDidStart();
    reportToTalker(peer_command::kRemoteStartAudio);
    if (finishedWhileStarting_)
        onNetworkPlaybackDidFinish();
    return true;
}

void WalkieTalkieView::talkEnded() {
    const bool buffered = networkManager_ && networkManager_->receivedAudioBuffer() &&
                          !networkManager_->receivedAudioBuffer()->empty();
    // A talk too short to have reached the playback threshold still plays now.
    if (!buffered || !startNetworkPlayback())
        onNetworkPlaybackDidFinish();
}

void WalkieTalkieView::reportToTalker(const char* command) {
    if (!networkManager_)
        return;
    const platform::Value payload = peerSenderDict_.hasValue() ? peerSenderDict_ : platform::Value("");
    networkManager_->broadcastCommand(command, payload);
}

void WalkieTalkieView::onNetworkPlaybackDidFinish() {
    if (startingPlayback_) {
        finishedWhileStarting_ = true;
        return;
    }
    listeningTo_.reset();
    updateSpeakButtonState();
    if (auto receiver = delegate())
        receiver->onNetworkReceivingDidFinish();
    reportToTalker(peer_command::kRemoteFinishAudio);
}

std::optional<platform::Data> WalkieTalkieView::getAudioDataWithMaxLength(unsigned maxLength) {
    if (!networkManager_)
        return std::nullopt;
    return networkManager_->unBufferAudioDataWithMaxLength(maxLength);
}

void WalkieTalkieView::audioDataReadyToSend(const platform::Data& data) {
    if (networkManager_)
        networkManager_->broadcastAudioData(data, peersInMyChannel_);
}

// --- Background and foreground -------------------------------------------------

void WalkieTalkieView::enterBackground() {
    if (!networkManager_)
        return;
    if (auto local = networkManager_->local())
        local->stop();
    if (audioEngine_)
        audioEngine_->stopAll();
    if (networkManager_)
        networkManager_->cleanBuffer();
}

void WalkieTalkieView::enterForeground() {
    if (!networkManager_)
        return;
    if (auto local = networkManager_->local())
        local->start();
}

} // namespace screens
