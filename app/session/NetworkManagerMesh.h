#pragma once
// The network manager as the session's mesh: one manager per entry into the
// multi-player mode, its blocks reporting to the session (held weakly), its
// log lines going to the system log. Main thread only (checked in debug
// builds).

#include "app/session/PeerMesh.h"
#include "platform/runloop/SequenceAffinity.h"

class NetworkManager;

namespace session {

class NetworkManagerMesh : public PeerMesh {
public:
    NetworkManagerMesh();
    ~NetworkManagerMesh() override;

    void start(std::weak_ptr<MeshEvents> events) override;
    void stop() override;
    void pause() override;
    void resume() override;
    std::optional<std::string> ownName() const override;
    std::vector<std::string> connectedPeers() const override;
    void sendToListeners(const std::string& command, const platform::Value& payload) override;
    void sendToPeers(const std::string& command, const platform::Value& payload,
                     const std::vector<std::string>& peers) override;
    void sendAudio(const platform::Data& audio, const std::vector<std::string>& peers) override;
    bool hasBufferedAudio() const override;
    std::optional<platform::Data> takeAudio(size_t maxLength) override;
    void dropBufferedAudio() override;

    // The manager itself, for the application's own reports and for tests.
    const std::shared_ptr<NetworkManager>& manager() const { return manager_; }

private:
    // Its only state, set once: the manager checks its own sequence.
    const std::shared_ptr<NetworkManager> manager_;
    WT_SEQUENCE_AFFINITY(sequence_);
};

} // namespace session
