/*
 * Adapts the network manager to the mesh interface: calls go down to the manager, and its reports
 * come back up through blocks that start() installs. Those blocks hold the session weakly, so the
 * mesh doesn't keep it alive, while the mesh keeps its share of the manager from construction to
 * destruction. A mesh that has only been constructed reports nothing to the session, since both
 * the blocks and the server wait for start().
 */
#include "app/session/NetworkManagerMesh.h"

#include "app/networking/LocalPeer.h"
#include "app/networking/NetworkManager.h"
#include "platform/foundation/Log.h"

namespace session {

NetworkManagerMesh::NetworkManagerMesh() : manager_(NetworkManager::create()) {}

NetworkManagerMesh::~NetworkManagerMesh() = default;

void NetworkManagerMesh::start(std::weak_ptr<MeshEvents> events) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManagerMesh");
    // Each block reaches the session only while it lives.
    auto to = [events](auto report) {
        // The lock keeps the session alive for the length of the call; once it is gone, a report
        // does nothing. `report` is a member pointer and the arguments are generic, so one lambda
        // serves events without an argument, such as meshConnectionDidStart, and with one, such as
        // meshPeerTerminated.
        return [events, report](auto&&... arguments) {
            if (auto receiver = events.lock())
                ((*receiver).*report)(arguments...);
        };
    };
    NetworkManager& manager = *manager_;
    manager.OnNetworkLogMessage = [](const std::string& message) { platform::Log::write(message); };
    manager.OnRemoteAudioDataReadyForPlayback = to(&MeshEvents::meshAudioReadyForPlayback);
    manager.OnRemotePeerConnectionWillStart = to(&MeshEvents::meshConnectionWillStart);
    manager.OnRemotePeerConnectionDidStart = to(&MeshEvents::meshConnectionDidStart);
    manager.OnRemotePeerTerminated = to(&MeshEvents::meshPeerTerminated);
    manager.OnRemoteCommandReceived = to(&MeshEvents::meshCommandReceived);
    // Set to do nothing: MeshEvents has no report for the end of this device's own peer.
    manager.OnLocalPeerTerminated = [] {};
    // Comes last, so that a report made while the server starts already finds its block.
    manager.startServer();
}

void NetworkManagerMesh::stop() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManagerMesh");
    manager_->stopAll();
}

void NetworkManagerMesh::pause() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManagerMesh");
    // Without a local peer there is nothing to pause; stopAll() isn't called here, unlike in
    // stop().
    if (auto local = manager_->local())
        local->stop();
}

void NetworkManagerMesh::resume() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManagerMesh");
    if (auto local = manager_->local())
        local->start();
}

std::optional<std::string> NetworkManagerMesh::ownName() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManagerMesh");
    return manager_->ownRegisteredName();
}

std::vector<std::string> NetworkManagerMesh::connectedPeers() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManagerMesh");
    return manager_->greetedPeers();
}

void NetworkManagerMesh::sendToListeners(const std::string& command, const platform::Value& payload) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManagerMesh");
    manager_->broadcastCommand(command, payload);
}

void NetworkManagerMesh::sendToPeers(const std::string& command, const platform::Value& payload,
                                     const std::vector<std::string>& peers) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManagerMesh");
    manager_->broadcastCommand(command, payload, peers);
}

void NetworkManagerMesh::sendAudio(const platform::Data& audio, const std::vector<std::string>& peers) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManagerMesh");
    manager_->broadcastAudioData(audio, peers);
}

bool NetworkManagerMesh::hasBufferedAudio() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManagerMesh");
    // The buffer can be absent as well as empty; testing for it first makes both answer false.
    const auto& buffer = manager_->receivedAudioBuffer();
    return buffer && !buffer->empty();
}

std::optional<platform::Data> NetworkManagerMesh::takeAudio(size_t maxLength) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManagerMesh");
    return manager_->unBufferAudioDataWithMaxLength(maxLength);
}

void NetworkManagerMesh::dropBufferedAudio() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "NetworkManagerMesh");
    manager_->cleanBuffer();
}

} // namespace session
