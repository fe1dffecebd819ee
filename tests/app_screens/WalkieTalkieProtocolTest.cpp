// The multi-player mode of one walkie-talkie view: entering and leaving it,
// listening, and the talk button's talks, driven through the command and
// audio blocks of its session's network manager on the virtual clock, with
// the simulated microphone and speaker (the protocol alone is tested in
// tests/app_session). Nothing here reaches a network: multicast
// DNS has no interface outside the private namespace, so this device never
// learns its own name and every command it sends is dropped with the log line
// that says so.
#include "app_session/MeshVoiceFixture.h"
#include "platform_net/NetworkIsolation.h"

#include "app/audio/AudioEngine.h"
#include "app/networking/NetworkManager.h"
#include "app/screens/WalkieTalkieView.h"
#include "app/session/NetworkManagerMesh.h"
#include "app/session/PeerCommand.h"
#include "app/session/WalkieTalkieSession.h"
#include "platform/audio/AudioSession.h"
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <type_traits>

using screens::WalkieTalkieView;
using sessiontest::talkAudio;
namespace cmd = peer_command;

namespace {

class WalkieTalkieProtocolTest : public sessiontest::MeshVoiceTest<session::WalkieTalkieObserver> {
protected:
    // The mode is entered and the channel switch reported here, before the events are forgotten,
    // so the exact event lists the tests compare hold only what the tests cause themselves.
    void SetUp() override {
        MeshVoiceTest::SetUp();
        view = WalkieTalkieView::create();
        view->setAudioRecordingPath(dir.file("recording.wav"));
        view->setObserver(observer);
        // Wraps the quiet sound's maker in a counter. The count is how pressTalkButton learns that
        // the permission has been answered and the view has gone on to ask for its talk sound.
        view->setTalkSoundFactory(
            [this, quiet = session::quietTalkSound(WalkieTalkieView::kTalkSoundSeconds)] {
                ++talkSounds;
                return quiet();
            });
        view->setWalkieTalkieMode(WalkieTalkieView::kModeMultiPlayer);
        view->notifyChannelSwitched();
        forgetEvents();
    }
    void TearDown() override {
        // The view goes before the base fixture is taken down. From here on sessionUnderTest and
        // engineUnderTest must not be called, since both dereference the view unchecked.
        view.reset();
        MeshVoiceTest::TearDown();
    }
    session::WalkieTalkieSession& sessionUnderTest() const override { return *view->session(); }
    app::AudioEngine& engineUnderTest() const override { return *view->audioEngine(); }

    // Presses the talk button and lets the permission's answer (from the
    // audio session's thread) arrive: the talk sound plays.
    void pressTalkButton() {
        // Zeroed first so that the wait ends on this press's sound and not on one counted earlier.
        // A failed assertion below leaves only this helper; the calling test runs on.
        talkSounds = 0;
        view->onSpeakButtonPushed();
        audiotest::deliverSessionAnswersUntil([&] { return talkSounds > 0; });
        ASSERT_EQ(talkSounds, 1);
    }

    std::shared_ptr<WalkieTalkieView> view;
    int talkSounds = 0;
};

} // namespace

TEST_F(WalkieTalkieProtocolTest, EnteringTheModeStartsTheNetworkingWithEmptyTables) {
    // SetUp has already entered multi-player mode, so the test steps out to another mode first;
    // otherwise there would be no fresh entry to watch.
    view->setWalkieTalkieMode(WalkieTalkieView::kModeVoiceMessage);
    view->setWalkieTalkieMode(WalkieTalkieView::kModeMultiPlayer);
    ASSERT_TRUE(manager());
    EXPECT_TRUE(view->session()->peersInMyChannel().empty());
    EXPECT_FALSE(view->isSpeakButtonEnabled()) << "nobody in the channel yet";
    EXPECT_EQ(log.count("not ready for broadcasting yet: \npayload = "), 1)
        << "the channel update at entry is dropped";
    view->setWalkieTalkieMode(WalkieTalkieView::kModeBoy);
    EXPECT_FALSE(manager()) << "leaving the mode tears the networking down";
    EXPECT_TRUE(view->isSpeakButtonEnabled());
}

TEST_F(WalkieTalkieProtocolTest, ListenerPlaysATalkAndReportsItsEnd) {
    receive(cmd::kPeerWillStartAudio, "TALKER", cmd::senderPayload("TALKER"));
    receiveAudio(talkAudio(1));
    EXPECT_FALSE(playing()) << "the first second only buffers";
    receiveAudio(talkAudio(1));
    EXPECT_TRUE(playing());
    // The announcement reaches a listener that is already playing, so it must not cut the sound
    // off. Audio that comes after it, the 0.3 seconds below, still belongs to the talk.
    receive(cmd::kPeerWillFinishAudio, "TALKER", cmd::senderPayload("TALKER"));
    EXPECT_TRUE(playing()) << "the end of a playing talk comes by itself";
    receiveAudio(talkAudio(0.3));
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return !playing(); }, 5));
    EXPECT_EQ(observer->events,
              (std::vector<std::string>{"receivingWillStart", "receivingDidStart", "receivingDidFinish"}));
    EXPECT_EQ(log.count("Starting network playback"), 1);
    EXPECT_TRUE(view->areOtherButtonsEnabled()) << "listening leaves the channel buttons alone";
    audiotest::runVirtual(1.0); // what the engine had queued plays out
    // 1 + 1 + 0.3 seconds at 4000 samples a second make 9200 samples, and the file may differ from
    // that by 10. A lost buffering second would leave only 5200.
    EXPECT_NEAR(double(audiotest::readWave(speakerPath).size()), 4000 * 2.3, 10)
        << "every received sample was played";
}

TEST_F(WalkieTalkieProtocolTest, TalkStreamsTheMicrophoneBetweenAnnouncements) {
    receive(cmd::kHandshakeAck, "PEER", cmd::channelPayload());
    pressTalkButton();
    EXPECT_FALSE(view->audioEngine()->isRecording()) << "the talk begins when the talk sound has played";
    // Closes in on the start of the recording from both sides: 0.01 seconds before the talk
    // sound's end the microphone is still off, and after another 0.02, so 0.01 past the end, it is
    // on.
    audiotest::runVirtual(WalkieTalkieView::kTalkSoundSeconds - 0.01);
    EXPECT_FALSE(view->audioEngine()->isRecording());
    audiotest::runVirtual(0.02);
    EXPECT_TRUE(view->audioEngine()->isRecording());
    EXPECT_TRUE(view->isAntennaWaveShown());
    EXPECT_FALSE(view->areOtherButtonsEnabled());
    view->onSpeakButtonReleased();
    EXPECT_TRUE(view->audioEngine()->isRecording()) << "sending stops a little after the release";
    // An attempt to announce leaves a log line even though the command is dropped, so a count of
    // zero shows that the end has not even been tried yet.
    EXPECT_EQ(log.count("not announcing CMD_PEER_WILL_FINISH_AUDIO"), 0)
        << "the end is announced after the talk's last audio";
    audiotest::runVirtual(WalkieTalkieView::kStopSendingDelay + 0.01);
    EXPECT_FALSE(view->audioEngine()->isRecording());
    EXPECT_TRUE(view->areOtherButtonsEnabled());
    EXPECT_EQ(observer->events, (std::vector<std::string>{"sendingDidStart", "sendingDidFinish"}));
    EXPECT_EQ(log.count("no service name yet, not announcing CMD_PEER_WILL_START_AUDIO"), 1);
    EXPECT_EQ(log.count("no service name yet, not announcing CMD_PEER_WILL_FINISH_AUDIO"), 1);
}

TEST_F(WalkieTalkieProtocolTest, ReleaseDuringTheTalkSoundEndsTheTalkAsSoonAsItBegins) {
    // No handshake came first, yet the talk starts: the helper calls the button's handler directly
    // and does not ask whether the button is enabled.
    pressTalkButton();
    view->onSpeakButtonReleased();
    // Has to cover both the talk sound and the delay before sending stops, as the released talk
    // still runs through its start and its finish.
    audiotest::runVirtual(1.0);
    EXPECT_FALSE(view->audioEngine()->isRecording())
        << "the microphone must not stream without the button held";
    EXPECT_EQ(observer->events, (std::vector<std::string>{"sendingDidStart", "sendingDidFinish"}));
    const auto lines = log.lines();
    const auto start = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("CMD_PEER_WILL_START_AUDIO") != std::string::npos;
    });
    const auto finish = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("CMD_PEER_WILL_FINISH_AUDIO") != std::string::npos;
    });
    // Both iterators point into the one local copy of the lines, which makes comparing them
    // meaningful. A start line that was never logged gives the end of the list, which is less than
    // nothing, so the check fails.
    EXPECT_LT(start, finish) << "announced in the usual order";
}

TEST_F(WalkieTalkieProtocolTest, ReceivingWhileTalkingDoesNotClaimPlayback) {
    receive(cmd::kHandshakeAck, "PEER", cmd::channelPayload());
    pressTalkButton();
    audiotest::runVirtual(WalkieTalkieView::kTalkSoundSeconds + 0.01);
    ASSERT_TRUE(view->audioEngine()->isRecording());
    // Drops the events of the talk's own start, leaving only what the incoming audio causes.
    observer->events.clear();
    receiveAudio(talkAudio(1));
    receiveAudio(talkAudio(1));
    receiveAudio(talkAudio(1));
    EXPECT_FALSE(playing());
    EXPECT_EQ(observer->count("receivingDidStart"), 0) << "nobody is told this device plays what it cannot";
    // Three seconds arrive in three pieces. The first only buffers, and the second and third each
    // try to start the playback and are refused, which makes two lines.
    EXPECT_EQ(log.count("Can't start playing, currently recording"), 2);
    // Lets the talk finish on the virtual clock, so that the view is not destroyed in the middle
    // of a recording.
    view->onSpeakButtonReleased();
    audiotest::runVirtual(0.5);
}

// Made only by its factory, so that a shared pointer always owns it.
static_assert(!std::is_default_constructible_v<screens::WalkieTalkieView>);
