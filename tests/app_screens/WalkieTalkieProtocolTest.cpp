// The multi-player protocol of one walkie-talkie, driven through the command
// and audio blocks of its network manager on the virtual clock, with the
// simulated microphone and speaker. Nothing here reaches a network: multicast
// DNS has no interface outside the private namespace, so this device never
// learns its own name and every command it sends is dropped with the log line
// that says so.
#include <type_traits>
#include "platform_audio/AudioTestSupport.h"
#include "platform_net/NetworkIsolation.h"

#include "app/audio/AudioEngine.h"
#include "app/networking/CommandArchive.h"
#include "app/networking/NetworkManager.h"
#include "app/screens/PeerCommand.h"
#include "app/screens/WalkieTalkieView.h"
#include "app/networking/ServerBrowser.h"
#include "platform/net/NetServiceBrowser.h"
#include "platform/net/NetService.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/AudioSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

using platform::Data;
using platform::Value;
using screens::WalkieTalkieView;
namespace cmd = peer_command;

namespace {

class RecordingDelegate : public screens::WalkieTalkieMultiPlayerHost {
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

class LogLines {
public:
    LogLines() {
        platform::Log::setSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogLines() { platform::Log::setSink({}); }
    int count(const std::string& text) const {
        return int(std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    std::vector<std::string> lines;
};

Value command(const std::string& name, const std::string& from, const Value& payload) {
    return Value::makeDictionary({{NetworkManager::kCommandKey, name},
                                  {NetworkManager::kFromKey, from},
                                  {NetworkManager::kPayloadKey, payload}});
}

// One talk's worth of 4,000 Hz audio: a tone, `seconds` long.
Data talkAudio(double seconds) {
    const auto samples = audiotest::sine(4000, seconds, 300, 0.5);
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    return Data(bytes, bytes + samples.size() * 2);
}

class WalkieTalkieProtocolTest : public audiotest::VirtualClockTest {
protected:
    void SetUp() override {
        audiotest::VirtualClockTest::SetUp();
        audiotest::writeWave(micPath, 4000, audiotest::sine(4000, 5, 440, 0.5));
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated(micPath, speakerPath));
        view = WalkieTalkieView::create();
        view->setAudioRecordingPath(dir.file("recording.wav"));
        view->setDelegate(delegate);
        view->setTalkSoundFactory(
            [this, quiet = screens::quietTalkSound(WalkieTalkieView::kTalkSoundSeconds)] {
                ++talkSounds;
                return quiet();
            });
        view->setWalkieTalkieMode(WalkieTalkieView::kModeMultiPlayer);
        view->notifyChannelSwitched();
        delegate->events.clear();
        log.lines.clear();
    }
    void TearDown() override {
        view.reset();
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
        audiotest::VirtualClockTest::TearDown();
    }

    void receive(const std::string& name, const std::string& from, const Value& payload) {
        view->handleRemoteCommand(command(name, from, payload));
    }
    void receiveAudio(const Data& audio) {
        view->networkManager()->peerReceivedNetworkPacket(
            audio, PacketHeader{uint32_t(audio.size()), PacketHeader::kAudio}, nullptr);
    }
    bool playing() const { return view->audioEngine()->isPlaying(); }
    // Presses the talk button and lets the permission's answer (from the
    // audio session's thread) arrive: the talk sound plays.
    void pressTalkButton() {
        talkSounds = 0;
        view->onSpeakButtonPushed();
        audiotest::deliverSessionAnswersUntil([&] { return talkSounds > 0; });
        ASSERT_EQ(talkSounds, 1);
    }

    audiotest::ScratchDirectory dir;
    std::string micPath = dir.file("mic.wav");
    std::string speakerPath = dir.file("speaker.wav");
    LogLines log;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<WalkieTalkieView> view;
    int talkSounds = 0;
};

} // namespace

TEST_F(WalkieTalkieProtocolTest, EnteringTheModeStartsTheNetworkingWithEmptyTables) {
    view->setWalkieTalkieMode(WalkieTalkieView::kModeVoiceMessage);
    view->setWalkieTalkieMode(WalkieTalkieView::kModeMultiPlayer);
    ASSERT_TRUE(view->networkManager());
    EXPECT_TRUE(view->peersInMyChannel().empty());
    EXPECT_FALSE(view->isSpeakButtonEnabled()) << "nobody in the channel yet";
    EXPECT_EQ(log.count("not ready for broadcasting yet: \npayload = "), 1)
        << "the channel update at entry is dropped";
    view->setWalkieTalkieMode(WalkieTalkieView::kModeBoy);
    EXPECT_FALSE(view->networkManager()) << "leaving the mode tears the networking down";
    EXPECT_TRUE(view->isSpeakButtonEnabled());
}

// Every command with every payload form: what the tables, the events and the log show.
TEST_F(WalkieTalkieProtocolTest, CommandTable) {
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
        {cmd::kRemoteStartAudio, channel, false, "and sender: (null)", {}},
        {cmd::kRemoteStartAudio, sender, false, "and sender: TALKER", {}},
        {cmd::kRemoteStartAudio, empty, false, "and sender: (null)", {}},
        {cmd::kRemoteFinishAudio, channel, false, nullptr, {}},
        {cmd::kRemoteFinishAudio, sender, false, nullptr, {}},
        {cmd::kRemoteFinishAudio, empty, false, nullptr, {}},
        {"CMD_SOMETHING_ELSE", channel, false, "ignoring unknown command CMD_SOMETHING_ELSE", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.payload.description());
        view->setWalkieTalkieMode(WalkieTalkieView::kModeBoy);
        view->setWalkieTalkieMode(WalkieTalkieView::kModeMultiPlayer);
        delegate->events.clear();
        log.lines.clear();
        receive(c.name, "PEER", c.payload);
        EXPECT_EQ(log.count("OnRemoteCommandReceived commandDict: "), 1);
        EXPECT_EQ(log.count(std::string("commandKey = ") + c.name + ";"), 1)
            << "the whole dictionary is logged";
        EXPECT_EQ(view->peerChannelDict().count("PEER"), c.entersChannel ? 1u : 0u);
        EXPECT_EQ(view->peersInMyChannel(),
                  c.entersChannel ? std::vector<std::string>{"PEER"} : std::vector<std::string>{});
        if (c.logLine) {
            EXPECT_EQ(log.count(c.logLine), 1);
        }
        EXPECT_EQ(delegate->events, c.events);
        if (std::string(c.name) == cmd::kPeerWillStartAudio) {
            EXPECT_EQ(view->peerSenderDict(), c.payload);
            EXPECT_FALSE(view->isSpeakButtonEnabled());
        }
        // The greeting is answered over this device's connection, which does not exist yet: the
        // answer waits for it.
        if (std::string(c.name) == cmd::kHandshake && c.entersChannel) {
            EXPECT_EQ(log.count("not ready for broadcasting yet"), 0);
        }
    }
}

TEST_F(WalkieTalkieProtocolTest, AGreetingFromADeviceNotFoundYetIsAnsweredOnceItsConnectionStarts) {
    receive(cmd::kHandshake, "PEER", cmd::channelPayload());
    EXPECT_EQ(log.count("not ready for broadcasting yet"), 0) << "no connection to answer over";
    auto manager = view->networkManager();
    manager->startBrowser();
    auto netBrowser = platform::NetServiceBrowser::create();
    manager->browser()->netServiceBrowserDidFindService(
        *netBrowser, platform::NetService::create("local.", NetworkManager::kServiceType, "PEER"), false);
    ASSERT_EQ(manager->remotePeerDict().count("PEER"), 1u);
    manager->OnRemotePeerConnectionDidStart();
    EXPECT_EQ(log.count("sending handshake ping to peer"), 1);
    EXPECT_EQ(log.count("answering an earlier handshake of PEER"), 1);
    EXPECT_EQ(log.count("not ready for broadcasting yet"), 2) << "the greeting and the answer (dropped here: no name)";
    manager->OnRemotePeerConnectionDidStart();
    EXPECT_EQ(log.count("answering an earlier handshake of PEER"), 1) << "answered once";
}

TEST_F(WalkieTalkieProtocolTest, MalformedCommandsAreIgnored) {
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
        view->handleRemoteCommand(bad);
    EXPECT_TRUE(view->peerChannelDict().empty());
    EXPECT_EQ(log.count("ignoring a malformed command"), 5);
    EXPECT_EQ(log.count("without a channel"), 1);

    // Archives that do not hold a command dictionary never reach the view; a good one after them does.
    auto manager = view->networkManager();
    const std::vector<Data> archives = {Data{}, Data{0xde, 0xad, 0xbe, 0xef},
                                        *networking::archiveCommand(Value("text"))};
    for (const auto& data : archives)
        manager->peerReceivedNetworkPacket(data, PacketHeader{uint32_t(data.size()), PacketHeader::kCommand},
                                           nullptr);
    const Data good = *networking::archiveCommand(command(cmd::kHandshakeAck, "PEER", cmd::channelPayload()));
    manager->peerReceivedNetworkPacket(good, PacketHeader{uint32_t(good.size()), PacketHeader::kCommand},
                                       nullptr);
    EXPECT_EQ(view->peerChannelDict().count("PEER"), 1u);
    EXPECT_EQ(log.count("OnRemoteCommandReceived commandDict: "), 7);
}

TEST_F(WalkieTalkieProtocolTest, ListenerPlaysATalkAndReportsItsEnd) {
    receive(cmd::kPeerWillStartAudio, "TALKER", cmd::senderPayload("TALKER"));
    receiveAudio(talkAudio(1));
    EXPECT_FALSE(playing()) << "the first second only buffers";
    receiveAudio(talkAudio(1));
    EXPECT_TRUE(playing());
    receive(cmd::kPeerWillFinishAudio, "TALKER", cmd::senderPayload("TALKER"));
    EXPECT_TRUE(playing()) << "the end of a playing talk comes by itself";
    receiveAudio(talkAudio(0.3));
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return !playing(); }, 5));
    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"receivingWillStart", "receivingDidStart", "receivingDidFinish"}));
    EXPECT_EQ(log.count("Starting network playback"), 1);
    EXPECT_TRUE(view->areOtherButtonsEnabled()) << "listening leaves the channel buttons alone";
    audiotest::runVirtual(1.0); // what the engine had queued plays out
    EXPECT_NEAR(double(audiotest::readWave(speakerPath).size()), 4000 * 2.3, 10)
        << "every received sample was played";
}

// A talk shorter than the playback threshold: all of it has arrived when its end is announced.
TEST_F(WalkieTalkieProtocolTest, ShortTalkIsPlayedWhenItsEndIsAnnounced) {
    receive(cmd::kPeerWillStartAudio, "TALKER", cmd::senderPayload("TALKER"));
    receiveAudio(talkAudio(0.6));
    EXPECT_FALSE(playing()) << "below the playback threshold";
    receive(cmd::kPeerWillFinishAudio, "TALKER", cmd::senderPayload("TALKER"));
    EXPECT_TRUE(playing()) << "plays at once";
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return !playing(); }, 5));
    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"receivingWillStart", "receivingDidStart", "receivingDidFinish"}));
    EXPECT_FALSE(view->networkManager()->receivedAudioBuffer()->size())
        << "nothing left to play in front of the next talk";

    // Half a second runs dry while the engine fills its first buffers: started, then ended, once each.
    delegate->events.clear();
    receive(cmd::kPeerWillStartAudio, "TALKER", cmd::senderPayload("TALKER"));
    receiveAudio(talkAudio(0.5));
    receive(cmd::kPeerWillFinishAudio, "TALKER", cmd::senderPayload("TALKER"));
    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"receivingWillStart", "receivingDidStart", "receivingDidFinish"}));
}

TEST_F(WalkieTalkieProtocolTest, AnEndWithNothingBufferedFinishesAtOnce) {
    // Nothing of the talk can follow its end on the ordered connection: the
    // talker hears at once that its friend finished, without waiting.
    receive(cmd::kPeerWillStartAudio, "TALKER", cmd::senderPayload("TALKER"));
    receive(cmd::kPeerWillFinishAudio, "TALKER", cmd::senderPayload("TALKER"));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"receivingWillStart", "receivingDidFinish"}));
    EXPECT_EQ(log.count("CMD_REMOTE_FINISH_AUDIO"), 0) << "reported (dropped here: no name yet)";
    EXPECT_EQ(log.count("not ready for broadcasting yet"), 1);
}

TEST_F(WalkieTalkieProtocolTest, LeftOverAudioNeverPlaysInFrontOfTheNextTalk) {
    receiveAudio(talkAudio(0.5)); // stray audio, never announced as ending
    receive(cmd::kPeerWillStartAudio, "OTHER", cmd::senderPayload("OTHER"));
    EXPECT_EQ(view->networkManager()->receivedAudioBuffer()->size(), 0u);
}

TEST_F(WalkieTalkieProtocolTest, TalkerThatVanishesBeforeTheEndEndsTheTalk) {
    auto manager = view->networkManager();
    receive(cmd::kPeerWillStartAudio, "TALKER", cmd::senderPayload("TALKER"));
    EXPECT_FALSE(view->isSpeakButtonEnabled());
    manager->OnRemotePeerTerminated("SOMEONE ELSE");
    EXPECT_EQ(delegate->count("receivingDidFinish"), 0) << "another device leaving does not end the talk";
    manager->OnRemotePeerTerminated("TALKER");
    EXPECT_EQ(delegate->count("receivingDidFinish"), 1);
    EXPECT_EQ(log.count("not ready for broadcasting yet"), 1)
        << "the end is reported (dropped here: no name)";

    // A vanished talker whose audio is buffered: what arrived still plays.
    delegate->events.clear();
    receive(cmd::kPeerWillStartAudio, "TALKER", cmd::senderPayload("TALKER"));
    receiveAudio(talkAudio(0.75));
    manager->OnRemotePeerTerminated("TALKER");
    EXPECT_TRUE(playing());
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return !playing(); }, 5));
    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"receivingWillStart", "peerDisconnected", "allPeersDisconnected",
                                        "receivingDidStart", "receivingDidFinish"}));
}

TEST_F(WalkieTalkieProtocolTest, TalkStreamsTheMicrophoneBetweenAnnouncements) {
    receive(cmd::kHandshakeAck, "PEER", cmd::channelPayload());
    pressTalkButton();
    EXPECT_FALSE(view->audioEngine()->isRecording()) << "the talk begins when the talk sound has played";
    audiotest::runVirtual(WalkieTalkieView::kTalkSoundSeconds - 0.01);
    EXPECT_FALSE(view->audioEngine()->isRecording());
    audiotest::runVirtual(0.02);
    EXPECT_TRUE(view->audioEngine()->isRecording());
    EXPECT_TRUE(view->isAntennaWaveShown());
    EXPECT_FALSE(view->areOtherButtonsEnabled());
    view->onSpeakButtonReleased();
    EXPECT_TRUE(view->audioEngine()->isRecording()) << "sending stops a little after the release";
    EXPECT_EQ(log.count("not announcing CMD_PEER_WILL_FINISH_AUDIO"), 0)
        << "the end is announced after the talk's last audio";
    audiotest::runVirtual(WalkieTalkieView::kStopSendingDelay + 0.01);
    EXPECT_FALSE(view->audioEngine()->isRecording());
    EXPECT_TRUE(view->areOtherButtonsEnabled());
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"sendingDidStart", "sendingDidFinish"}));
    EXPECT_EQ(log.count("no service name yet, not announcing CMD_PEER_WILL_START_AUDIO"), 1);
    EXPECT_EQ(log.count("no service name yet, not announcing CMD_PEER_WILL_FINISH_AUDIO"), 1);
}

TEST_F(WalkieTalkieProtocolTest, ReleaseDuringTheTalkSoundEndsTheTalkAsSoonAsItBegins) {
    pressTalkButton();
    view->onSpeakButtonReleased();
    audiotest::runVirtual(1.0);
    EXPECT_FALSE(view->audioEngine()->isRecording())
        << "the microphone must not stream without the button held";
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"sendingDidStart", "sendingDidFinish"}));
    const auto start = std::find_if(log.lines.begin(), log.lines.end(), [](const std::string& l) {
        return l.find("CMD_PEER_WILL_START_AUDIO") != std::string::npos;
    });
    const auto finish = std::find_if(log.lines.begin(), log.lines.end(), [](const std::string& l) {
        return l.find("CMD_PEER_WILL_FINISH_AUDIO") != std::string::npos;
    });
    EXPECT_LT(start, finish) << "announced in the usual order";
}

TEST_F(WalkieTalkieProtocolTest, ReceivingWhileTalkingDoesNotClaimPlayback) {
    receive(cmd::kHandshakeAck, "PEER", cmd::channelPayload());
    pressTalkButton();
    audiotest::runVirtual(WalkieTalkieView::kTalkSoundSeconds + 0.01);
    ASSERT_TRUE(view->audioEngine()->isRecording());
    delegate->events.clear();
    receiveAudio(talkAudio(1));
    receiveAudio(talkAudio(1));
    receiveAudio(talkAudio(1));
    EXPECT_FALSE(playing());
    EXPECT_EQ(delegate->count("receivingDidStart"), 0) << "nobody is told this device plays what it cannot";
    EXPECT_EQ(log.count("Can't start playing, currently recording"), 2);
    view->onSpeakButtonReleased();
    audiotest::runVirtual(0.5);
}

TEST_F(WalkieTalkieProtocolTest, BackgroundStopsTheServerAndEmptiesTheBuffer) {
    receiveAudio(talkAudio(1));
    platform::NotificationCenter::defaultCenter().post(WalkieTalkieView::kDidEnterBackgroundNotification);
    EXPECT_FALSE(view->networkManager()->ownRegisteredName());
    EXPECT_EQ(view->networkManager()->receivedAudioBuffer()->size(), 0u);
    EXPECT_EQ(delegate->count("receivingDidFinish"), 1) << "stopping the audio engine ends any playback";
    view->setWalkieTalkieMode(WalkieTalkieView::kModeVoiceMessage);
    delegate->events.clear();
    platform::NotificationCenter::defaultCenter().post(WalkieTalkieView::kDidEnterBackgroundNotification);
    EXPECT_TRUE(delegate->events.empty()) << "outside the multi-player mode nothing follows the lifecycle";
}

// Made only by its factory, so that a shared pointer always owns it.
static_assert(!std::is_default_constructible_v<screens::WalkieTalkieView>);
