#pragma once
// What the multi-player suites share: the session's events recorded by name,
// the commands and voice a peer sends, and a fixture that runs a session on
// the application's own mesh (a network manager that reaches no network) and
// audio engine (on the simulated microphone and speaker), on the virtual
// clock, with the platform log captured.
#include "platform_audio/AudioTestSupport.h"
#include "support/LogCapture.h"

#include "app/audio/AudioEngine.h"
#include "app/networking/NetworkManager.h"
#include "app/session/NetworkManagerMesh.h"
#include "app/session/SessionObserver.h"
#include "app/session/WalkieTalkieSession.h"
#include "platform/audio/AudioSystem.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace sessiontest {

// Every event of the session, one short name each, in the order they came.
// `Observer` is the interface the session's owner expects (the session's own,
// or one that extends it).
template <class Observer = session::SessionObserver> class EventRecorder : public Observer {
public:
    std::vector<std::string> events;
    int count(const std::string& event) const { return int(std::count(events.begin(), events.end(), event)); }

    void onMultiPlayerChannelSelected() override { events.push_back("channel"); }
    void onNetworkReceivingWillStart() override { events.push_back("receivingWillStart"); }
    void onNetworkReceivingDidStart() override { events.push_back("receivingDidStart"); }
    void onNetworkReceivingDidFinish() override { events.push_back("receivingDidFinish"); }
    void onNetworkSendingDidStart() override { events.push_back("sendingDidStart"); }
    void onNetworkSendingDidStartRemotePeerDidReceived() override { events.push_back("heard"); }
    void onNetworkSendingDidFinish() override { events.push_back("sendingDidFinish"); }
    void onNetworkSendingDidFinishRemotePeerDidFinished() override { events.push_back("heardOut"); }
    void onPeerConnected() override { events.push_back("peerConnected"); }
    void onPeerDisconnected() override { events.push_back("peerDisconnected"); }
    void onAllPeersDisconnected() override { events.push_back("allPeersDisconnected"); }
};

// A peer's command as the network manager hands it to the session.
inline platform::Value command(const std::string& name, const std::string& from, const platform::Value& payload) {
    return platform::Value::makeDictionary({{NetworkManager::kCommandKey, name},
                                            {NetworkManager::kFromKey, from},
                                            {NetworkManager::kPayloadKey, payload}});
}

// One talk's worth of 4,000 Hz audio: a tone, `seconds` long.
inline platform::Data talkAudio(double seconds) {
    const auto samples = audiotest::sine(4000, seconds, 300, 0.5);
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    return platform::Data(bytes, bytes + samples.size() * 2);
}

// The microphone says a five-second tone; the speaker writes to a file. A
// suite makes its session in its own SetUp (after this one's) and names it
// and its audio engine through the two accessors below.
template <class Observer = session::SessionObserver> class MeshVoiceTest : public audiotest::VirtualClockTest {
protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        audiotest::writeWave(micPath, 4000, audiotest::sine(4000, 5, 440, 0.5));
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated(micPath, speakerPath));
    }
    // A suite releases its session and engine first, then calls this.
    void TearDown() override {
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
        VirtualClockTest::TearDown();
    }

    virtual session::WalkieTalkieSession& sessionUnderTest() const = 0;
    virtual app::AudioEngine& engineUnderTest() const = 0;

    // The network manager of the running session; null outside the mode.
    std::shared_ptr<NetworkManager> manager() const {
        auto mesh = std::dynamic_pointer_cast<session::NetworkManagerMesh>(sessionUnderTest().mesh());
        return mesh ? mesh->manager() : nullptr;
    }
    void receive(const std::string& name, const std::string& from, const platform::Value& payload) {
        sessionUnderTest().handleRemoteCommand(command(name, from, payload));
    }
    // Voice as it arrives over a peer's connection.
    void receiveAudio(const platform::Data& audio) {
        manager()->peerReceivedNetworkPacket(audio, PacketHeader{uint32_t(audio.size()), PacketHeader::kAudio},
                                             "TALKER");
    }
    bool playing() const { return engineUnderTest().isPlaying(); }
    // What has been said and logged so far is forgotten.
    void forgetEvents() {
        observer->events.clear();
        log.clear();
    }

    audiotest::ScratchDirectory dir;
    std::string micPath = dir.file("mic.wav");
    std::string speakerPath = dir.file("speaker.wav");
    testsupport::LogCapture log;
    std::shared_ptr<EventRecorder<Observer>> observer = std::make_shared<EventRecorder<Observer>>();
};

} // namespace sessiontest
