// The multi-player session over the application's own mesh and audio engine:
// a network manager driven through its blocks and packets, and the engine on
// the simulated microphone and speaker, on the virtual clock. No view, no
// window. Nothing here reaches a network: multicast DNS has no interface
// outside the private namespace, so this device never learns its own name
// and every command it sends is dropped with the log line that says so.
#include "app_session/MeshVoiceFixture.h"
#include "platform_net/NetworkIsolation.h"

#include "app/audio/AudioEngine.h"
#include "app/audio/AudioEngineDelegate.h"
#include "app/networking/CommandArchive.h"
#include "app/networking/MeshGreeting.h"
#include "app/networking/RemotePeer.h"
#include "app/networking/NetworkManager.h"
#include "app/networking/ReasonLog.h"
#include "app/networking/ServerBrowser.h"
#include "app/session/NetworkManagerMesh.h"
#include "app/session/NetworkVoice.h"
#include "app/session/PeerCommand.h"
#include "app/session/WalkieTalkieSession.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/NetService.h"
#include "platform/net/NetServiceBrowser.h"

using platform::Data;
using platform::Value;
using session::WalkieTalkieSession;
using sessiontest::command;
using sessiontest::talkAudio;
namespace cmd = peer_command;

namespace {

// The audio engine's network reports, handed to the session as its owner does.
class EngineReports : public app::AudioEngineDelegate {
public:
    explicit EngineReports(std::weak_ptr<WalkieTalkieSession> session) : session_(std::move(session)) {}
    void audioDataReadyToSend(const Data& data) override {
        if (auto session = session_.lock())
            session->audioDataReadyToSend(data);
    }
    void onNetworkPlaybackDidFinish() override {
        if (auto session = session_.lock())
            session->playbackDidFinish();
    }
    std::optional<Data> getAudioDataWithMaxLength(unsigned maxLength) override {
        auto session = session_.lock();
        return session ? session->audioToPlay(maxLength) : std::nullopt;
    }

private:
    std::weak_ptr<WalkieTalkieSession> session_;
};

class SessionOverNetworkManagerTest : public sessiontest::MeshVoiceTest<> {
protected:
    void SetUp() override {
        MeshVoiceTest::SetUp();
        session = WalkieTalkieSession::create([this] {
            mesh = std::make_shared<session::NetworkManagerMesh>();
            return mesh;
        });
        session->OnTalkButtonEnabled = [this](bool enabled) { talkButtonEnabled = enabled; };
        engine = std::make_shared<app::AudioEngine>(dir.file("recording.wav"));
        reports = std::make_shared<EngineReports>(session);
        engine->setDelegate(reports);
        session->setVoice(std::make_shared<session::EngineVoice>(engine));
        session->setObserver(observer);
        restart();
    }
    void TearDown() override {
        session->stop();
        session.reset();
        engine.reset();
        MeshVoiceTest::TearDown();
    }
    WalkieTalkieSession& sessionUnderTest() const override { return *session; }
    app::AudioEngine& engineUnderTest() const override { return *engine; }

    // Leaves the multi-player mode and enters it again: a new mesh, empty tables.
    void restart() {
        session->stop();
        session->start();
        platform::Clock::advance(ReasonLog::kInterval); // each case's log lines are its own
        forgetEvents();
    }

    std::shared_ptr<WalkieTalkieSession> session;
    std::shared_ptr<EngineReports> reports;
    std::shared_ptr<session::NetworkManagerMesh> mesh;
    std::shared_ptr<app::AudioEngine> engine;
    bool talkButtonEnabled = true;
};

} // namespace

// Every command with every payload form: what the tables, the events and the log show.
TEST_F(SessionOverNetworkManagerTest, CommandTable) {
    const Value channel = cmd::channelPayload();
    const Value sender = cmd::senderPayload("TALKER");
    const Value empty("");
    struct Case {
        const char* name;
        Value payload;
        bool entersChannel;
        const char* logLine; // expected, or null
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {cmd::kHandshake, channel, true, "got handshake from remote, sending ACK", {}},
        {cmd::kHandshake, sender, false, "without a channel", {}},
        {cmd::kHandshake, empty, false, "without a channel", {}},
        {cmd::kHandshakeAck, channel, true, "got handshake ACK, we are all set :)", {}},
        {cmd::kHandshakeAck, sender, false, "without a channel", {}},
        {cmd::kHandshakeAck, empty, false, "without a channel", {}},
        {cmd::kPeerChannelUpdated, channel, true, "remote channel updated", {}},
        {cmd::kPeerChannelUpdated, sender, false, "without a channel", {}},
        {cmd::kPeerChannelUpdated, empty, false, "without a channel", {}},
        {cmd::kPeerWillStartAudio, channel, false, nullptr, {"receivingWillStart"}},
        {cmd::kPeerWillStartAudio, sender, false, nullptr, {"receivingWillStart"}},
        {cmd::kPeerWillStartAudio, empty, false, nullptr, {"receivingWillStart"}},
        // Nothing announced and nothing buffered: the end-of-playback steps at once.
        {cmd::kPeerWillFinishAudio, channel, false, nullptr, {"receivingDidFinish"}},
        {cmd::kPeerWillFinishAudio, sender, false, nullptr, {"receivingDidFinish"}},
        {cmd::kPeerWillFinishAudio, empty, false, nullptr, {"receivingDidFinish"}},
        // Not naming this device (it has no name here): logged, nothing reported.
        {cmd::kRemoteStartAudio, channel, false, "remote did start playing audio: sender: (null)", {}},
        {cmd::kRemoteStartAudio, sender, false, "remote did start playing audio: sender: TALKER", {}},
        {cmd::kRemoteStartAudio, empty, false, "remote did start playing audio: sender: (null)", {}},
        {cmd::kRemoteFinishAudio, channel, false, nullptr, {}},
        {cmd::kRemoteFinishAudio, sender, false, nullptr, {}},
        {cmd::kRemoteFinishAudio, empty, false, nullptr, {}},
        {"CMD_SOMETHING_ELSE", channel, false, "ignoring unknown command: CMD_SOMETHING_ELSE", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.payload.description());
        restart();
        receive(c.name, "PEER", c.payload);
        EXPECT_EQ(log.count("OnRemoteCommandReceived "), 1);
        EXPECT_EQ(log.count(std::string("commandKey = ") + c.name + ";"), 1)
            << "the whole dictionary is logged";
        EXPECT_EQ(session->peerChannelDict().count("PEER"), c.entersChannel ? 1u : 0u);
        EXPECT_EQ(session->peersInMyChannel(),
                  c.entersChannel ? std::vector<std::string>{"PEER"} : std::vector<std::string>{});
        if (c.logLine) {
            EXPECT_EQ(log.count(c.logLine), 1);
        }
        EXPECT_EQ(observer->events, c.events);
        if (std::string(c.name) == cmd::kPeerWillStartAudio) {
            EXPECT_EQ(session->peerSenderDict(), c.payload);
            EXPECT_FALSE(talkButtonEnabled);
        }
        // The greeting is answered over this device's connection, which does not exist yet: the
        // answer waits for it.
        if (std::string(c.name) == cmd::kHandshake && c.entersChannel) {
            EXPECT_EQ(log.count("not ready for broadcasting yet"), 0);
        }
    }
}

TEST_F(SessionOverNetworkManagerTest, AGreetingFromADeviceNotFoundYetIsAnsweredOnceItsConnectionStarts) {
    receive(cmd::kHandshake, "PEER", cmd::channelPayload());
    EXPECT_EQ(log.count("not ready for broadcasting yet"), 0) << "no connection to answer over";
    auto manager = mesh->manager();
    manager->startBrowser();
    auto netBrowser = platform::NetServiceBrowser::create();
    manager->browser()->netServiceBrowserDidFindService(
        *netBrowser, platform::NetService::create("local.", NetworkManager::kServiceType, "PEER"), false);
    ASSERT_EQ(manager->remotePeerDict().count("PEER"), 1u);
    EXPECT_TRUE(session->mesh()->connectedPeers().empty()) << "not connected before it greets back";
    // PEER greets back over the connection as itself: the connection is made.
    const auto peer = manager->remotePeerDict().at("PEER");
    peer->receivedNetworkPacket(*networking::greetingPacket({"PEER", "this device"}),
                                PacketHeader{0, PacketHeader::kCommand}, peer->connection());
    EXPECT_EQ(session->mesh()->connectedPeers(), std::vector<std::string>{"PEER"});
    EXPECT_EQ(log.count("sending handshake ping to peer"), 1);
    EXPECT_EQ(log.count("answering an earlier handshake of PEER"), 1);
    EXPECT_EQ(log.count("not ready for broadcasting yet"), 2) << "the greeting and the answer (dropped here: no name)";
    manager->OnRemotePeerConnectionDidStart();
    EXPECT_EQ(log.count("answering an earlier handshake of PEER"), 1) << "answered once";
}

TEST_F(SessionOverNetworkManagerTest, MalformedCommandsAreIgnored) {
    const std::vector<Value> malformed = {
        Value(),
        Value("CMD_HANDSHAKE"),
        Value::makeDictionary({{NetworkManager::kCommandKey, cmd::kHandshake},
                               {NetworkManager::kPayloadKey, cmd::channelPayload()}}),
        Value::makeDictionary({{NetworkManager::kCommandKey, 7},
                               {NetworkManager::kFromKey, "PEER"},
                               {NetworkManager::kPayloadKey, ""}}),
        command(cmd::kHandshake, "PEER", Value(12)),
        command(cmd::kHandshake, "PEER", Value::makeDictionary({{"channel", "one"}})),
    };
    for (const auto& bad : malformed)
        session->handleRemoteCommand(bad);
    EXPECT_TRUE(session->peerChannelDict().empty());
    ASSERT_EQ(ReasonLog::kBurst, 5u);
    EXPECT_EQ(log.count("ignoring a malformed command"), 5) << "up to the burst, each has its line";
    EXPECT_EQ(log.count("without a channel"), 1);
    session->handleRemoteCommand(Value());
    platform::Clock::advance(ReasonLog::kInterval - 1);
    session->handleRemoteCommand(Value());
    EXPECT_EQ(log.count("ignoring a malformed command"), 5) << "past the burst, until a nanosecond under the interval";
    platform::Clock::advance(1);
    session->handleRemoteCommand(Value());
    EXPECT_EQ(log.count("ignoring a malformed command"), 6);
    EXPECT_EQ(log.count("(and 2 more since the last such line)"), 1) << "the next interval's line counts those held back";

    // Archives that do not hold a command dictionary never reach the session; a good one after them does.
    auto manager = mesh->manager();
    const std::vector<Data> archives = {Data{}, Data{0xde, 0xad, 0xbe, 0xef},
                                        *networking::archiveCommand(Value("text"))};
    for (const auto& data : archives)
        manager->peerReceivedNetworkPacket(data, PacketHeader{uint32_t(data.size()), PacketHeader::kCommand},
                                           "PEER");
    const Data good = *networking::archiveCommand(command(cmd::kHandshakeAck, "PEER", cmd::channelPayload()));
    // Signed with another name than its connection greeted as, it is dropped too.
    manager->peerReceivedNetworkPacket(good, PacketHeader{uint32_t(good.size()), PacketHeader::kCommand},
                                       "SOMEONE ELSE");
    EXPECT_TRUE(session->peerChannelDict().empty());
    manager->peerReceivedNetworkPacket(good, PacketHeader{uint32_t(good.size()), PacketHeader::kCommand},
                                       "PEER");
    EXPECT_EQ(session->peerChannelDict().count("PEER"), 1u);
    EXPECT_EQ(log.count("OnRemoteCommandReceived "), 2) << "the one without a channel and the good one";
}

// A talk shorter than the playback threshold: all of it has arrived when its end is announced.
TEST_F(SessionOverNetworkManagerTest, ShortTalkIsPlayedWhenItsEndIsAnnounced) {
    receive(cmd::kPeerWillStartAudio, "TALKER", cmd::senderPayload("TALKER"));
    receiveAudio(talkAudio(0.6));
    EXPECT_FALSE(playing()) << "below the playback threshold";
    receive(cmd::kPeerWillFinishAudio, "TALKER", cmd::senderPayload("TALKER"));
    EXPECT_TRUE(playing()) << "plays at once";
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return !playing(); }, 5));
    EXPECT_EQ(observer->events,
              (std::vector<std::string>{"receivingWillStart", "receivingDidStart", "receivingDidFinish"}));
    EXPECT_FALSE(manager()->receivedAudioBuffer()->size())
        << "nothing left to play in front of the next talk";

    // Half a second runs dry while the engine fills its first buffers: started, then ended, once each.
    observer->events.clear();
    receive(cmd::kPeerWillStartAudio, "TALKER", cmd::senderPayload("TALKER"));
    receiveAudio(talkAudio(0.5));
    receive(cmd::kPeerWillFinishAudio, "TALKER", cmd::senderPayload("TALKER"));
    EXPECT_EQ(observer->events,
              (std::vector<std::string>{"receivingWillStart", "receivingDidStart", "receivingDidFinish"}));
}

TEST_F(SessionOverNetworkManagerTest, AnEndWithNothingBufferedFinishesAtOnce) {
    // Nothing of the talk can follow its end on the ordered connection: the
    // talker hears at once that its friend finished, without waiting.
    receive(cmd::kPeerWillStartAudio, "TALKER", cmd::senderPayload("TALKER"));
    receive(cmd::kPeerWillFinishAudio, "TALKER", cmd::senderPayload("TALKER"));
    EXPECT_EQ(observer->events, (std::vector<std::string>{"receivingWillStart", "receivingDidFinish"}));
    EXPECT_EQ(log.count("CMD_REMOTE_FINISH_AUDIO"), 0) << "reported (dropped here: no name yet)";
    EXPECT_EQ(log.count("not ready for broadcasting yet"), 1);
}

TEST_F(SessionOverNetworkManagerTest, LeftOverAudioNeverPlaysInFrontOfTheNextTalk) {
    receiveAudio(talkAudio(0.5)); // stray audio, never announced as ending
    receive(cmd::kPeerWillStartAudio, "OTHER", cmd::senderPayload("OTHER"));
    EXPECT_EQ(manager()->receivedAudioBuffer()->size(), 0u);
}

TEST_F(SessionOverNetworkManagerTest, TalkerThatVanishesBeforeTheEndEndsTheTalk) {
    auto manager = mesh->manager();
    receive(cmd::kPeerWillStartAudio, "TALKER", cmd::senderPayload("TALKER"));
    EXPECT_FALSE(talkButtonEnabled);
    manager->OnRemotePeerTerminated("SOMEONE ELSE");
    EXPECT_EQ(observer->count("receivingDidFinish"), 0) << "another device leaving does not end the talk";
    manager->OnRemotePeerTerminated("TALKER");
    EXPECT_EQ(observer->count("receivingDidFinish"), 1);
    EXPECT_EQ(log.count("not ready for broadcasting yet"), 1)
        << "the end is reported (dropped here: no name)";

    // A vanished talker whose audio is buffered: what arrived still plays.
    observer->events.clear();
    receive(cmd::kPeerWillStartAudio, "TALKER", cmd::senderPayload("TALKER"));
    receiveAudio(talkAudio(0.75));
    manager->OnRemotePeerTerminated("TALKER");
    EXPECT_TRUE(playing());
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return !playing(); }, 5));
    // The talker's commands came in here without a connection this device
    // greeted, so its going is no departure the observer hears: it never heard
    // it come.
    EXPECT_EQ(observer->events,
              (std::vector<std::string>{"receivingWillStart", "receivingDidStart", "receivingDidFinish"}));
}

TEST_F(SessionOverNetworkManagerTest, BackgroundStopsTheServerAndEmptiesTheBuffer) {
    receiveAudio(talkAudio(1));
    platform::NotificationCenter::defaultCenter().post(WalkieTalkieSession::kDidEnterBackgroundNotification);
    EXPECT_FALSE(manager()->ownRegisteredName());
    EXPECT_EQ(manager()->receivedAudioBuffer()->size(), 0u);
    EXPECT_EQ(observer->count("receivingDidFinish"), 1) << "stopping the audio engine ends any playback";
    session->stop();
    observer->events.clear();
    platform::NotificationCenter::defaultCenter().post(WalkieTalkieSession::kDidEnterBackgroundNotification);
    EXPECT_TRUE(observer->events.empty()) << "outside the multi-player mode nothing follows the lifecycle";
}
