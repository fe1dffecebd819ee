// The multi-player protocol alone: the session between a mesh and an audio
// engine that are the test's own, so that every command it sends and every
// step of the engine can be read in order. No network, no audio device, no
// window, and this device has a name (the application's mesh only learns it
// once it is published on a network).
#include "app_session/MeshVoiceFixture.h"

#include "app/networking/LocalPeer.h"
#include "app/session/NetworkVoice.h"
#include "app/session/PeerCommand.h"
#include "app/session/PeerMesh.h"
#include "app/session/WalkieTalkieSession.h"
#include "app/networking/ReasonLog.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/LogCapture.h"

#include <algorithm>

using platform::Data;
using platform::Value;
using session::WalkieTalkieSession;
using sessiontest::command;
namespace cmd = peer_command;

namespace {

// One line per step of the mesh and the engine, in the order they happened:
// "to B,C: CMD_X {payload}", "to listeners: CMD_X ...", "audio to B,C",
// "voice: record", "mesh: pause".
using Trace = std::vector<std::string>;

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ",") + name;
    return text;
}

class FakeMesh : public session::PeerMesh {
public:
    explicit FakeMesh(Trace& trace) : trace_(trace) {}

    std::optional<std::string> name = "ME";
    std::vector<std::string> peers; // connected, in name order
    Data buffer;                    // received voice

    void start(std::weak_ptr<session::MeshEvents>) override { trace_.push_back("mesh: start"); }
    void stop() override { trace_.push_back("mesh: stop"); }
    void pause() override {
        trace_.push_back("mesh: pause");
        name.reset();
    }
    void resume() override { trace_.push_back("mesh: resume"); }
    std::optional<std::string> ownName() const override { return name; }
    std::vector<std::string> connectedPeers() const override { return peers; }
    void sendToListeners(const std::string& command, const Value& payload) override {
        trace_.push_back("to listeners: " + command + " " + payload.description());
    }
    void sendToPeers(const std::string& command, const Value& payload,
                     const std::vector<std::string>& to) override {
        trace_.push_back("to " + joined(to) + ": " + command + " " + payload.description());
    }
    void sendAudio(const Data& audio, const std::vector<std::string>& to) override {
        trace_.push_back("audio to " + joined(to) + ": " + std::to_string(audio.size()));
    }
    bool hasBufferedAudio() const override { return !buffer.empty(); }
    std::optional<Data> takeAudio(size_t maxLength) override {
        if (buffer.empty())
            return std::nullopt;
        const auto end = buffer.begin() + std::ptrdiff_t(std::min(maxLength, buffer.size()));
        Data slice(buffer.begin(), end);
        buffer.erase(buffer.begin(), end);
        return slice;
    }
    void dropBufferedAudio() override {
        trace_.push_back("mesh: drop audio");
        buffer.clear();
    }

private:
    Trace& trace_;
};

// Plays and records as the audio engine does: it refuses to play while it
// records, and every stopAll reports the end of a playback, played or not.
class FakeVoice : public session::NetworkVoice {
public:
    explicit FakeVoice(Trace& trace) : trace_(trace) {}

    std::weak_ptr<WalkieTalkieSession> session;
    bool playing = false;
    bool recording = false;
    // A playback that runs dry while it starts (a talk shorter than the first buffers).
    bool runsDryAtStart = false;

    bool isPlaying() const override { return playing; }
    void startPlaying() override {
        trace_.push_back("voice: play");
        if (recording)
            return;
        playing = true;
        if (runsDryAtStart)
            runDry();
    }
    void startRecording() override {
        trace_.push_back("voice: record");
        recording = true;
    }
    void stopRecording() override {
        trace_.push_back("voice: stop recording");
        recording = false;
    }
    void stopAll() override {
        trace_.push_back("voice: stop all");
        playing = recording = false;
        if (auto owner = session.lock())
            owner->playbackDidFinish();
    }
    // The received voice is used up: the engine stops and reports it.
    void runDry() {
        playing = false;
        if (auto owner = session.lock())
            owner->playbackDidFinish();
    }

private:
    Trace& trace_;
};

const std::string kChannel = cmd::channelPayload().description();
// The report of a playback when no talker announced itself.
const std::string kNoTalker = Value("").description();
std::string senderOf(const std::string& name) {
    return cmd::senderPayload(name).description();
}

class SessionProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = WalkieTalkieSession::create([this] {
            mesh = std::make_shared<FakeMesh>(trace);
            return mesh;
        });
        voice->session = session;
        session->setVoice(voice);
        session->setObserver(observer);
        session->OnTalkButtonEnabled = [this](bool enabled) { talkButton = enabled; };
        session->start();
        clear();
    }
    void TearDown() override { session->stop(); }

    void clear() {
        trace.clear();
        observer->events.clear();
    }
    void receive(const std::string& name, const std::string& from, const Value& payload) {
        session->handleRemoteCommand(command(name, from, payload));
    }
    // Devices connected and greeted both ways: in this device's channel.
    void meet(const std::vector<std::string>& names) {
        for (const auto& name : names) {
            mesh->peers.push_back(name);
            session->meshConnectionDidStart();
            receive(cmd::kHandshakeAck, name, cmd::channelPayload());
        }
        clear();
    }
    void post(const char* notification) { platform::NotificationCenter::defaultCenter().post(notification); }

    Trace trace;
    std::shared_ptr<FakeMesh> mesh;
    std::shared_ptr<FakeVoice> voice = std::make_shared<FakeVoice>(trace);
    std::shared_ptr<sessiontest::EventRecorder<>> observer = std::make_shared<sessiontest::EventRecorder<>>();
    std::shared_ptr<WalkieTalkieSession> session;
    std::optional<bool> talkButton;
};

} // namespace

TEST_F(SessionProtocolTest, StartAnnouncesTheChannelOnANewMeshAndStopReleasesIt) {
    session->stop();
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(trace, (Trace{"mesh: stop", "voice: stop all"}));
    clear();
    talkButton.reset();
    session->start();
    EXPECT_EQ(trace, (Trace{"voice: stop all", "mesh: start", "to listeners: CMD_PEER_CHANNEL_UPDATED " + kChannel}));
    EXPECT_EQ(observer->events, (std::vector<std::string>{"receivingDidFinish"}))
        << "the engine's stop reports the end of a playback";
    EXPECT_EQ(talkButton, false) << "nobody in the channel yet";
}

// Whichever device finds the other first, each ends with the other in its
// channel after one greeting and one answer each way.
TEST_F(SessionProtocolTest, TwoDevicesGreetEachOtherWhicheverConnectsFirst) {
    const std::string greeting = "to B: CMD_HANDSHAKE " + kChannel;
    const std::string answer = "to B: CMD_HANDSHAKE_ACK " + kChannel;
    struct Case {
        const char* order;
        bool greetedBeforeConnecting;
        Trace sent;
    };
    const Case cases[] = {
        {"this device connects first", false, {greeting, answer}},
        // The answer waits for this device's own connection to B.
        {"B's greeting comes first", true, {greeting, answer}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        session->stop();
        session->start();
        clear();
        if (c.greetedBeforeConnecting)
            receive(cmd::kHandshake, "B", cmd::channelPayload());
        mesh->peers = {"B"};
        session->meshConnectionDidStart();
        if (!c.greetedBeforeConnecting)
            receive(cmd::kHandshake, "B", cmd::channelPayload());
        receive(cmd::kHandshakeAck, "B", cmd::channelPayload());
        session->meshConnectionDidStart(); // another connection: B is greeted once only
        std::vector<std::string> sent;
        std::copy_if(trace.begin(), trace.end(), std::back_inserter(sent),
                     [](const std::string& line) { return line.rfind("to ", 0) == 0; });
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(session->peersInMyChannel(), std::vector<std::string>{"B"});
        EXPECT_EQ(session->peersHandshake(), std::vector<std::string>{"B"});
        EXPECT_EQ(observer->events, std::vector<std::string>{"peerConnected"});
        EXPECT_EQ(talkButton, true);
    }
}

TEST_F(SessionProtocolTest, OwnNameIsNeverGreeted) {
    mesh->peers = {"ME", "B"};
    session->meshConnectionDidStart();
    EXPECT_EQ(trace, Trace{"to B: CMD_HANDSHAKE " + kChannel});
}

// Only the talker hears of its listeners' playback: the reports name it.
TEST_F(SessionProtocolTest, ListenersReportsReachOnlyTheTalkerTheyName) {
    struct Case {
        const char* command;
        Value payload;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {cmd::kRemoteStartAudio, cmd::senderPayload("ME"), {"heard"}},
        {cmd::kRemoteStartAudio, cmd::senderPayload("B"), {}},
        {cmd::kRemoteStartAudio, Value(""), {}},
        {cmd::kRemoteFinishAudio, cmd::senderPayload("ME"), {"heardOut"}},
        {cmd::kRemoteFinishAudio, cmd::senderPayload("B"), {}},
        {cmd::kRemoteFinishAudio, Value(""), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.payload.description());
        clear();
        receive(c.command, "L", c.payload);
        EXPECT_EQ(observer->events, c.events);
        EXPECT_TRUE(trace.empty()) << "nothing is answered";
    }
}

TEST_F(SessionProtocolTest, ATalkIsAnnouncedToTheChannelAroundItsVoice) {
    meet({"B", "C"});
    session->beginTalk();
    session->audioDataReadyToSend(Data(8000, 1));
    session->endTalk();
    EXPECT_EQ(trace, (Trace{"to B,C: CMD_PEER_WILL_START_AUDIO " + senderOf("ME"), "voice: record",
                            "audio to B,C: 8000", "voice: stop recording",
                            "to B,C: CMD_PEER_WILL_FINISH_AUDIO " + senderOf("ME")}))
        << "the end is announced after the last, partly filled buffer";
    EXPECT_EQ(observer->events, (std::vector<std::string>{"sendingDidStart", "sendingDidFinish"}));

    // Back from the background and not published again yet: no name to announce.
    session->enterBackground();
    clear();
    session->beginTalk();
    session->endTalk();
    EXPECT_EQ(trace, (Trace{"voice: record", "voice: stop recording"}));
    EXPECT_EQ(observer->events, (std::vector<std::string>{"sendingDidStart", "sendingDidFinish"}));
}

TEST_F(SessionProtocolTest, AListenerPlaysATalkAndReportsStartAndEndToTheTalker) {
    meet({"B"});
    mesh->buffer = Data(500, 7); // left over from an earlier talk
    receive(cmd::kPeerWillStartAudio, "B", cmd::senderPayload("B"));
    EXPECT_EQ(talkButton, false);
    EXPECT_EQ(session->peerSenderDict(), cmd::senderPayload("B"));
    mesh->buffer = Data(8000, 1);
    session->meshAudioReadyForPlayback();
    session->meshAudioReadyForPlayback(); // playing already: nothing
    ASSERT_EQ(session->audioToPlay(2000)->size(), 2000u);
    voice->runDry();
    EXPECT_EQ(trace, (Trace{"mesh: drop audio", "voice: play", "to listeners: CMD_REMOTE_START_AUDIO " + senderOf("B"),
                            "to listeners: CMD_REMOTE_FINISH_AUDIO " + senderOf("B")}));
    EXPECT_EQ(observer->events,
              (std::vector<std::string>{"receivingWillStart", "receivingDidStart", "receivingDidFinish"}));
    EXPECT_EQ(talkButton, true) << "back on once the playback is over";

    // The talk goes on after its buffer ran dry: the next playback is reported anew.
    clear();
    session->meshAudioReadyForPlayback();
    EXPECT_EQ(trace, (Trace{"voice: play", "to listeners: CMD_REMOTE_START_AUDIO " + senderOf("B")}));
}

TEST_F(SessionProtocolTest, APlaybackThatRunsDryWhileStartingIsReportedStartedThenEnded) {
    meet({"B"});
    voice->runsDryAtStart = true;
    receive(cmd::kPeerWillStartAudio, "B", cmd::senderPayload("B"));
    mesh->buffer = Data(1000, 1);
    receive(cmd::kPeerWillFinishAudio, "B", cmd::senderPayload("B"));
    EXPECT_EQ(observer->events,
              (std::vector<std::string>{"receivingWillStart", "receivingDidStart", "receivingDidFinish"}));
    EXPECT_EQ(std::vector<std::string>(trace.end() - 2, trace.end()),
              (Trace{"to listeners: CMD_REMOTE_START_AUDIO " + senderOf("B"),
                     "to listeners: CMD_REMOTE_FINISH_AUDIO " + senderOf("B")}));
}

TEST_F(SessionProtocolTest, VoiceArrivingWhileThisDeviceTalksIsNeitherPlayedNorReported) {
    meet({"B"});
    session->beginTalk();
    clear();
    mesh->buffer = Data(8000, 1);
    session->meshAudioReadyForPlayback();
    EXPECT_EQ(trace, Trace{"voice: play"}) << "the engine refuses while it records";
    EXPECT_TRUE(observer->events.empty());
    EXPECT_EQ(mesh->buffer.size(), 8000u) << "kept for later";
}

TEST_F(SessionProtocolTest, DevicesThatLeaveLeaveTheTables) {
    meet({"B", "C"});
    mesh->peers = {"C"};
    session->meshPeerTerminated("B");
    EXPECT_EQ(observer->events, std::vector<std::string>{"peerDisconnected"});
    EXPECT_EQ(session->peerChannelDict().count("B"), 0u);
    EXPECT_EQ(session->peersHandshake(), std::vector<std::string>{"C"});
    EXPECT_EQ(session->peersInMyChannel(), (std::vector<std::string>{"B", "C"}))
        << "until the list is next rebuilt";
    EXPECT_EQ(talkButton, true);
    mesh->peers.clear();
    session->meshPeerTerminated("C");
    EXPECT_EQ(observer->events,
              (std::vector<std::string>{"peerDisconnected", "peerDisconnected", "allPeersDisconnected"}));
    EXPECT_EQ(talkButton, false);
    EXPECT_EQ(session->numberOfPeersConnected(), 0);
}

TEST_F(SessionProtocolTest, AnAttemptThatEndsBeforeItsGreetingIsNoDeparture) {
    // C leaves while it is still listed: the mesh tries it again and the
    // attempt fails. Each device that came leaves once, however many
    // attempts to reach it end, and the last one gone is told once.
    meet({"B", "C"});
    mesh->peers = {"B"};
    session->meshPeerTerminated("C");
    EXPECT_EQ(observer->events, std::vector<std::string>{"peerDisconnected"});
    clear();
    mesh->peers = {"B", "C"};
    session->meshConnectionWillStart("C");
    mesh->peers = {"B"};
    session->meshPeerTerminated("C");
    EXPECT_TRUE(observer->events.empty());
    mesh->peers.clear();
    session->meshPeerTerminated("B");
    EXPECT_EQ(observer->events, (std::vector<std::string>{"peerDisconnected", "allPeersDisconnected"}));
    clear();
    mesh->peers = {"B"};
    session->meshConnectionWillStart("B");
    mesh->peers.clear();
    session->meshPeerTerminated("B");
    EXPECT_TRUE(observer->events.empty());
    EXPECT_EQ(talkButton, false);
}

TEST_F(SessionProtocolTest, TheLifecycleIsFollowedOnlyWhileRunning) {
    mesh->buffer = Data(100, 1);
    post(WalkieTalkieSession::kDidEnterBackgroundNotification);
    post(WalkieTalkieSession::kWillEnterForegroundNotification);
    EXPECT_EQ(trace, (Trace{"mesh: pause", "voice: stop all", "to listeners: CMD_REMOTE_FINISH_AUDIO " + kNoTalker,
                            "mesh: drop audio", "mesh: resume"}))
        << "the application's mesh drops that report: this device has just left the network";
    EXPECT_EQ(observer->events, std::vector<std::string>{"receivingDidFinish"});
    session->stop();
    clear();
    post(WalkieTalkieSession::kDidEnterBackgroundNotification);
    post(WalkieTalkieSession::kWillEnterForegroundNotification);
    EXPECT_TRUE(trace.empty());
}

TEST_F(SessionProtocolTest, TheLastTalkersAnnouncementOutlivesARestart) {
    receive(cmd::kPeerWillStartAudio, "B", cmd::senderPayload("B"));
    session->stop();
    session->start();
    EXPECT_EQ(session->peerSenderDict(), cmd::senderPayload("B"));
    EXPECT_TRUE(session->peerChannelDict().empty());
}

// Greetings from devices this one has no connection to are answered later,
// but no more of them are kept than devices may connect.
TEST_F(SessionProtocolTest, AnswersOwedToUnknownDevicesAreBounded) {
    const size_t greeters = LocalPeer::kMaxClients + 3;
    for (size_t i = 0; i < greeters; ++i)
        receive(cmd::kHandshake, "G" + std::to_string(1000 + i), cmd::channelPayload());
    EXPECT_TRUE(trace.empty());
    for (size_t i = 0; i < greeters; ++i)
        mesh->peers.push_back("G" + std::to_string(1000 + i));
    session->meshConnectionDidStart();
    const auto answers = std::count_if(trace.begin(), trace.end(), [](const std::string& line) {
        return line.find("CMD_HANDSHAKE_ACK") != std::string::npos;
    });
    EXPECT_EQ(size_t(answers), LocalPeer::kMaxClients);
}

// A peer may name itself anything in each command: the channels of devices
// without a connection to this one are bounded, the oldest forgotten first,
// and a connected device is never pushed out.
TEST_F(SessionProtocolTest, ChannelsOfUnconnectedNamesAreBoundedAndConnectedOnesStay) {
    const size_t bound = WalkieTalkieSession::kMaxUnconnectedPeers;
    for (const size_t spoofed : {bound - 1, bound, bound + 1}) {
        SCOPED_TRACE(spoofed);
        session->stop();
        session->start();
        meet({"B"});
        for (size_t i = 0; i < spoofed; ++i)
            receive(cmd::kPeerChannelUpdated, "S" + std::to_string(1000 + i), cmd::channelPayload());
        const auto& table = session->peerChannelDict();
        EXPECT_EQ(table.size(), 1 + std::min(spoofed, bound));
        EXPECT_EQ(table.count("B"), 1u) << "the connected device stays";
        EXPECT_EQ(table.count("S1000"), spoofed <= bound ? 1u : 0u) << "the oldest unconnected name goes first";
        EXPECT_EQ(table.count("S" + std::to_string(1000 + spoofed - 1)), 1u) << "the newest is kept";
        EXPECT_EQ(session->peersInMyChannel().size(), table.size());
    }
}

// Every command updates the channel table; only what changed is logged, and
// that bounded by time. A flood of commands under spoofed names used to log
// every peer of the channel on each one: now a thousand commands from names
// already known log nothing, and a flood of new names a burst of lines per
// interval, the next one counting those held back.
TEST_F(SessionProtocolTest, ChannelChangesAreLoggedOncePerChangeAndInterval) {
    struct VirtualTime {
        VirtualTime() { platform::Clock::useVirtual(); }
        ~VirtualTime() { platform::Clock::useReal(); }
    } virtualTime;
    const size_t bound = WalkieTalkieSession::kMaxUnconnectedPeers;
    testsupport::LogCapture log;
    meet({"B"});
    EXPECT_EQ(log.count("updated peers in my channel: "), 1) << "B joined";
    for (int repeat = 0; repeat < 1000; ++repeat)
        receive(cmd::kPeerChannelUpdated, "B", cmd::channelPayload());
    EXPECT_EQ(log.count("updated peers in my channel: "), 1) << "nothing changed";
    for (size_t i = 0; i < bound + 1; ++i)
        receive(cmd::kPeerChannelUpdated, "S" + std::to_string(1000 + i), cmd::channelPayload());
    const int burst = int(ReasonLog::kBurst);
    EXPECT_EQ(log.count("updated peers in my channel: "), burst) << "within the interval of B's line";
    platform::Clock::advance(ReasonLog::kInterval);
    receive(cmd::kPeerChannelUpdated, "S" + std::to_string(1000 + bound + 1), cmd::channelPayload());
    EXPECT_EQ(log.count("updated peers in my channel: "), burst + 2) << "it joined, the oldest spoofed name left";
    // Each new name joined, and one pushed the oldest spoofed name out: all but those written are counted.
    EXPECT_EQ(log.count("(and " + std::to_string(bound + 1 + 1 - (burst - 1)) + " more since the last such line)"), 1);
}
