// The talk button's steps without a window: the controller between a
// permission the test answers itself, the quiet talk sound, the audio engine
// on the simulated microphone and a mesh that reaches nobody, on the virtual
// clock. Every delay is checked one nanosecond before and at its end.
#include "app_session/MeshVoiceFixture.h"

#include "app/session/PeerMesh.h"
#include "app/session/WalkieTalkieController.h"
#include "app/session/WalkieTalkieSession.h"

using session::WalkieTalkieController;
using Mode = WalkieTalkieController::Mode;

namespace {

constexpr double kNano = 1e-9;

// A mesh with nobody on it: the multi-player mode runs, and nothing leaves.
class EmptyMesh : public session::PeerMesh {
public:
    void start(std::weak_ptr<session::MeshEvents>) override {}
    void stop() override {}
    void pause() override {}
    void resume() override {}
    std::optional<std::string> ownName() const override { return "ME"; }
    std::vector<std::string> connectedPeers() const override { return {}; }
    void sendToListeners(const std::string&, const platform::Value&) override {}
    void sendToPeers(const std::string&, const platform::Value&, const std::vector<std::string>&) override {}
    void sendAudio(const platform::Data&, const std::vector<std::string>&) override {}
    bool hasBufferedAudio() const override { return false; }
    std::optional<platform::Data> takeAudio(size_t) override { return std::nullopt; }
    void dropBufferedAudio() override {}
};

// The talk's events by short names, after the session's.
class TalkEvents : public sessiontest::EventRecorder<session::WalkieTalkieObserver> {
public:
    void onCharacterChannelSelectedWithType(unsigned type) override { add("characterChannel", type); }
    void onPrepareToSpeakCharacter(unsigned type) override { add("prepare", type); }
    void onCharacterSpeakStarted(unsigned type) override { add("speakStarted", type); }
    void onCharacterSpeakStopped(unsigned type) override { add("speakStopped", type); }
    void onEmailChannelSelected() override { events.push_back("emailChannel"); }
    void onVoiceRecordingWillStart() override { events.push_back("voiceWillStart"); }
    void onVoiceRecordingDidStart() override { events.push_back("voiceDidStart"); }
    void onVoiceRecordingDidFinish() override { events.push_back("voiceDidFinish"); }
    // Level reports come all through a recording: counted apart.
    void onCharacterAudioDetected() override { ++audioDetected; }
    int audioDetected = 0;

private:
    void add(const char* name, unsigned type) { events.push_back(name + (" " + std::to_string(type))); }
};

// What the face would show.
class Face : public session::WalkieTalkiePresenter {
public:
    bool talkButton = false, otherButtons = false, antenna = true;
    int accepted = 0, voiceStarting = 0;
    std::vector<session::RecordingRefusal> alerts;
    void showTalkButtonEnabled(bool enabled) override { talkButton = enabled; }
    void showOtherButtonsEnabled(bool enabled) override { otherButtons = enabled; }
    void showAntennaWave(bool shown) override { antenna = shown; }
    void pressAccepted() override { ++accepted; }
    void voiceRecordingStarting() override { ++voiceStarting; }
    void showRecordingRefused(const session::RecordingRefusal& alert) override { alerts.push_back(alert); }
};

class WalkieTalkieControllerTest : public audiotest::VirtualClockTest {
protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        audiotest::writeWave(mic, 44100, audiotest::sine(44100, 6, 440, 0.5));
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated(mic, {}));
        WalkieTalkieController::Services services;
        services.requestRecordPermission = [this](std::function<void(bool)> answer) { asked.push_back(std::move(answer)); };
        services.silenceOtherSounds = [this] { ++silenced; };
        services.localized = [](const std::string& key) { return "<" + key + ">"; };
        services.applicationName = "Kids Radio";
        controller = WalkieTalkieController::create(
            services, session::WalkieTalkieSession::create([] { return std::make_shared<EmptyMesh>(); }));
        controller->setAudioRecordingPath(dir.file("recording.wav"));
        controller->setObserver(events);
        controller->setPresenter(face);
    }
    void TearDown() override {
        controller.reset();
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
        VirtualClockTest::TearDown();
    }

    void choose(int mode) {
        controller->setMode(mode);
        controller->notifyModeChosen();
        events->events.clear();
    }
    // Answers the permission request of press `index` (0 the first asked).
    void answer(size_t index, bool granted) { asked.at(index)(granted); }
    bool recording() const { return controller->audioEngine()->isRecording(); }
    // Presses, grants and lets the talk sound play out: the talk has begun.
    void talk() {
        controller->pressTalk();
        answer(asked.size() - 1, true);
        audiotest::runVirtual(WalkieTalkieController::kTalkSoundSeconds);
    }
    std::vector<std::string>& seen() { return events->events; }

    audiotest::ScratchDirectory dir;
    const std::string mic = dir.file("mic.wav");
    std::vector<std::function<void(bool)>> asked;
    int silenced = 0;
    std::shared_ptr<TalkEvents> events = std::make_shared<TalkEvents>();
    std::shared_ptr<Face> face = std::make_shared<Face>();
    std::shared_ptr<WalkieTalkieController> controller;
};

} // namespace

TEST_F(WalkieTalkieControllerTest, APresenterIsToldTheWholeStateWhenAttached) {
    EXPECT_TRUE(face->talkButton);
    EXPECT_TRUE(face->otherButtons);
    EXPECT_FALSE(face->antenna);
}

// Press, permission, talk sound, recording: each step waits for the one before.
TEST_F(WalkieTalkieControllerTest, ATalkBeginsOnceThePermissionIsGrantedAndTheTalkSoundHasPlayed) {
    const struct {
        int mode;
        std::vector<std::string> started;
    } rows[] = {
        {Mode::kModeBoy, {"prepare 0", "speakStarted 0"}},
        {Mode::kModeGirl, {"prepare 1", "speakStarted 1"}},
        {Mode::kModeVoiceMessage, {"voiceWillStart", "voiceDidStart"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        choose(row.mode);
        asked.clear();
        silenced = 0;
        controller->pressTalk();
        ASSERT_EQ(asked.size(), 1u);
        audiotest::runVirtual(1.0);
        EXPECT_TRUE(seen().empty()) << "nothing before the permission's answer";
        EXPECT_EQ(silenced, 0);
        EXPECT_TRUE(face->otherButtons);

        answer(0, true);
        EXPECT_EQ(silenced, 1);
        EXPECT_FALSE(face->otherButtons) << "the mode cannot change under a talk";
        EXPECT_FALSE(controller->areOtherButtonsEnabled());
        audiotest::runVirtual(WalkieTalkieController::kTalkSoundSeconds - kNano);
        EXPECT_TRUE(seen().empty()) << "the talk sound still plays";
        EXPECT_FALSE(recording());
        audiotest::runVirtual(kNano);
        EXPECT_EQ(seen(), row.started);
        EXPECT_TRUE(recording());
        EXPECT_TRUE(face->antenna);
        EXPECT_EQ(face->voiceStarting, row.mode == Mode::kModeVoiceMessage ? 1 : 0);

        controller->releaseTalk();
        audiotest::runVirtual(2.0);
        face->voiceStarting = 0;
    }
}

// After a release: the recording stops after the mode's wait, the buttons
// come back after a further one, and then the talk is reported over.
TEST_F(WalkieTalkieControllerTest, AReleaseStopsTheRecordingAndBringsTheButtonsBackAfterTheModesDelays) {
    const struct {
        int mode;
        double stopAfter;
        std::string finished;
    } rows[] = {
        {Mode::kModeBoy, WalkieTalkieController::kStopRecordingDelay, "speakStopped 0"},
        {Mode::kModeVoiceMessage, WalkieTalkieController::kStopVoiceRecordingDelay, "voiceDidFinish"},
    };
    const double back = WalkieTalkieController::kButtonsBackDelay;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        choose(row.mode);
        talk();
        seen().clear();
        controller->releaseTalk();
        EXPECT_FALSE(face->talkButton);
        EXPECT_FALSE(face->otherButtons);
        audiotest::runVirtual(row.stopAfter - kNano);
        EXPECT_TRUE(recording()) << "the last words are still recorded";
        audiotest::runVirtual(kNano);
        EXPECT_FALSE(recording());
        audiotest::runVirtual(back - kNano);
        EXPECT_FALSE(face->talkButton);
        EXPECT_TRUE(face->antenna);
        EXPECT_TRUE(seen().empty());
        audiotest::runVirtual(kNano);
        EXPECT_TRUE(face->talkButton);
        EXPECT_TRUE(face->otherButtons);
        EXPECT_FALSE(face->antenna);
        EXPECT_EQ(seen(), std::vector<std::string>{row.finished});
    }
}

// The multi-player talk ends once the last voice has had its wait to leave.
TEST_F(WalkieTalkieControllerTest, AMultiPlayerTalkEndsAfterTheSendingDelay) {
    choose(Mode::kModeMultiPlayer);
    talk();
    EXPECT_EQ(seen(), std::vector<std::string>{"sendingDidStart"});
    EXPECT_TRUE(recording());
    controller->releaseTalk();
    audiotest::runVirtual(WalkieTalkieController::kStopSendingDelay - kNano);
    EXPECT_TRUE(recording());
    EXPECT_FALSE(face->otherButtons);
    audiotest::runVirtual(kNano);
    EXPECT_FALSE(recording());
    EXPECT_TRUE(face->otherButtons);
    EXPECT_FALSE(face->antenna);
    EXPECT_EQ(seen(), (std::vector<std::string>{"sendingDidStart", "sendingDidFinish"}));
}

// A refusal shows the alert in the chosen language; no talk began, so
// neither a release before the answer nor one after it ends anything.
TEST_F(WalkieTalkieControllerTest, ARefusedPressShowsTheAlertAndItsReleaseEndsNothing) {
    choose(Mode::kModeBoy);
    for (const bool releasedFirst : {true, false}) {
        SCOPED_TRACE(releasedFirst);
        asked.clear();
        face->alerts.clear();
        controller->pressTalk();
        if (releasedFirst)
            controller->releaseTalk();
        answer(0, false);
        if (!releasedFirst)
            controller->releaseTalk();
        ASSERT_EQ(face->alerts.size(), 1u);
        EXPECT_EQ(face->alerts[0].title, "<Unable to record>");
        EXPECT_EQ(face->alerts[0].message, "Please allow Kids Radio to access your microphone from your device menu: "
                                           "\"Settings\"->\"Privacy\"->\"Microphone\".");
        EXPECT_EQ(face->alerts[0].button, "<OK>");
        audiotest::runVirtual(2.0);
        EXPECT_TRUE(seen().empty()) << "no talk to report as stopped";
        EXPECT_EQ(face->accepted, 0);
        EXPECT_TRUE(face->talkButton);
        EXPECT_TRUE(face->otherButtons);
        EXPECT_FALSE(recording());
    }
}

// Only the answer to the latest press counts, and only once.
TEST_F(WalkieTalkieControllerTest, OnlyTheLatestPressesAnswerCountsAndOnlyOnce) {
    choose(Mode::kModeGirl);
    controller->pressTalk();
    controller->pressTalk();
    ASSERT_EQ(asked.size(), 2u);
    answer(0, true); // the first press's, overtaken
    EXPECT_EQ(silenced, 0);
    EXPECT_EQ(face->accepted, 0);
    answer(1, true);
    EXPECT_EQ(face->accepted, 1);
    answer(1, true); // said twice
    answer(0, false);
    EXPECT_EQ(face->accepted, 1);
    EXPECT_TRUE(face->alerts.empty());
    audiotest::runVirtual(WalkieTalkieController::kTalkSoundSeconds);
    EXPECT_EQ(seen(), (std::vector<std::string>{"prepare 1", "speakStarted 1"}));
    EXPECT_TRUE(recording());
    controller->releaseTalk();
    audiotest::runVirtual(2.0);
    EXPECT_FALSE(recording());
}

// A release during the talk sound: the talk begins and ends at once, so
// the microphone never runs without the button held.
TEST_F(WalkieTalkieControllerTest, AReleaseBeforeTheTalkSoundEndsEndsTheTalkAsItBegins) {
    choose(Mode::kModeBoy);
    controller->pressTalk();
    answer(0, true);
    controller->releaseTalk();
    audiotest::runVirtual(WalkieTalkieController::kTalkSoundSeconds);
    EXPECT_EQ(seen(), (std::vector<std::string>{"prepare 0", "speakStarted 0"}));
    EXPECT_FALSE(face->talkButton) << "the stop is already under way";
    audiotest::runVirtual(WalkieTalkieController::kStopRecordingDelay + WalkieTalkieController::kButtonsBackDelay);
    EXPECT_EQ(seen(), (std::vector<std::string>{"prepare 0", "speakStarted 0", "speakStopped 0"}));
    EXPECT_FALSE(recording());
}

// A recording belongs to the mode it was made in: the mode chosen meanwhile
// never hears of its end, and a talk's release ends it as its own mode would.
TEST_F(WalkieTalkieControllerTest, AModeChosenDuringARecordingNeverReceivesIt) {
    // Released, then another mode before the buttons are back.
    choose(Mode::kModeBoy);
    talk();
    controller->releaseTalk();
    controller->setMode(Mode::kModeVoiceMessage);
    seen().clear();
    audiotest::runVirtual(2.0);
    EXPECT_TRUE(seen().empty());
    EXPECT_FALSE(recording());
    EXPECT_TRUE(face->talkButton);

    // Still held while the multi-player mode is chosen: the session's start
    // stops the engine, and the release ends the character's talk, not a
    // network one.
    choose(Mode::kModeGirl);
    talk();
    controller->setMode(Mode::kModeMultiPlayer);
    EXPECT_FALSE(recording());
    seen().clear();
    controller->releaseTalk();
    EXPECT_FALSE(face->talkButton) << "the character's stop, with its delays";
    audiotest::runVirtual(2.0);
    EXPECT_TRUE(seen().empty()) << "neither a network end nor the character's stop";
    EXPECT_FALSE(face->talkButton) << "it follows the session, which has nobody to talk to";
    EXPECT_TRUE(face->otherButtons);
}

// The engine's reports reach the session and the observer.
TEST_F(WalkieTalkieControllerTest, TheEnginesReportsGoToTheSessionAndTheObserver) {
    choose(Mode::kModeMultiPlayer);
    EXPECT_EQ(controller->getAudioDataWithMaxLength(100), std::nullopt) << "nothing received";
    events->audioDetected = 0;
    EXPECT_TRUE(controller->audioDetectedAboveThreshold());
    EXPECT_EQ(events->audioDetected, 1);
    controller->onNetworkPlaybackDidFinish();
    EXPECT_EQ(events->count("receivingDidFinish"), 1);
}
