// The walkie-talkie's face and its four modes: the dial and the channel
// buttons, the talk button's steps in each mode with the real talk sound,
// and the events the delegate hears. Virtual clock, simulated microphone
// and speaker, the application's own layout and pictures.
#include "WalkieTalkieEventLog.h"
#include "platform_audio/AudioTestSupport.h"
#include "support/LogCapture.h"

#include "app/audio/AudioEngine.h"
#include "app/controls/ChannelSelector.h"
#include "app/screens/WalkieTalkieView.h"
#include "app/session/WalkieTalkieSession.h"
#include "app/services/LocalizationManager.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/AudioSystem.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Window.h"

#include <algorithm>

using platform::ui::Button;
using platform::ui::ControlEvent;
using screens::WalkieTalkieView;

namespace {

// The steps of a talk: level reports are not steps.
class EventLog : public WalkieTalkieEventLog {
public:
    // The simulated microphone gives a tone, so without this override "audioDetected" could turn
    // up between the steps and break the tests that compare the whole list.
    void onCharacterAudioDetected() override {}
};

// Seconds on the virtual clock. The tests subtract two readings to measure a delay, and use a
// reading plus a small offset as the time stamp of a touch.
double now() {
    return double(platform::Clock::monotonicNanos()) / 1e9;
}

// Gives each test a new view with its face loaded, a recording path in a scratch directory and an
// event log as observer. Tests act through the buttons, the dial or window touches, then run the
// virtual clock until an expected event arrives.
class WalkieTalkieModeTest : public audiotest::VirtualClockTest {
protected:
    // The base class goes first. The device profile and the simulated audio are shared settings,
    // so they are in place before the view is created, and the microphone's wave file is written
    // before the configuration names it.
    void SetUp() override {
        VirtualClockTest::SetUp();
        platform::ui::Device::use(*platform::ui::DeviceProfile::named("phone-568"));
        audiotest::writeWave(mic, 44100, audiotest::sine(44100, 6, 440, 0.5));
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated(mic, {}));
        view = WalkieTalkieView::create();
        view->setAudioRecordingPath(dir.file("recording.wav"));
        view->setObserver(delegate);
        face = view->loadFace();
    }
    // Puts back the state that outlives one test: one test denies the record permission on the
    // shared session, and the audio configuration still names files in this fixture's directory.
    // The window and the view are released before these shared objects are reset, and the base
    // class comes last, the reverse of SetUp.
    void TearDown() override {
        window.reset();
        view.reset();
        platform::AudioSession::shared().setRecordPermissionGranted(true);
        platform::ui::Application::shared().reset();
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
        VirtualClockTest::TearDown();
    }

    // A mode doubles as the index of its button, from 0 to 3. Any other value, a negative one
    // included, makes at() throw std::out_of_range.
    Button& channel(int mode) { return *view->channelButtons().at(size_t(mode)); }
    // A mode chosen by its channel button, once the dial has turned there.
    void choose(int mode) {
        // A failed ASSERT_TRUE returns from this helper only, so the calling test goes on. The log
        // is cleared at the end to drop the events of the mode change itself, which lets a test
        // compare the log from its own first step.
        channel(mode).sendActionsForControlEvents(ControlEvent::TouchDown);
        ASSERT_TRUE(audiotest::runVirtualUntil([&] { return view->walkieTalkieMode() == mode; }, 2));
        delegate->events.clear();
    }
    // Presses the talk button and lets the permission's answer arrive.
    void press() {
        view->speakButton()->sendActionsForControlEvents(ControlEvent::TouchDown);
        answerPermission();
    }
    // The answer comes from the audio session's own thread: once that thread
    // is idle the answer waits on the main queue, which the run loop empties.
    static void answerPermission() {
        audiotest::deliverSessionAnswers();
    }
    // The face in a window, so that touches find their views.
    void showInWindow() {
        // The fixture keeps the window, so it lives on after this helper returns and until
        // TearDown.
        window = std::make_shared<platform::ui::Window>();
        window->addSubview(face);
        window->makeKeyAndVisible();
    }
    // The action is sent straight to the control, with no search for the touched view, so this
    // works without a window.
    void release() { view->speakButton()->sendActionsForControlEvents(ControlEvent::TouchUpInside); }
    // Compares the whole string, so an event with a type needs its number: "speakStopped 0" is
    // found, "speakStopped" alone is not.
    bool has(const std::string& event) const {
        return std::count(delegate->events.begin(), delegate->events.end(), event) > 0;
    }

    // Must stay above mic, whose initializer calls dir.file(): members are initialized in the
    // order of their declaration.
    audiotest::ScratchDirectory dir;
    const std::string mic = dir.file("mic.wav");
    std::shared_ptr<EventLog> delegate = std::make_shared<EventLog>();
    std::shared_ptr<WalkieTalkieView> view;
    std::shared_ptr<platform::ui::View> face;
    std::shared_ptr<platform::ui::Window> window;
    testsupport::LogCapture log;
};

// Before any choice the dial stands at channel 0, which belongs to no mode: a chosen mode shows on
// the dial as mode + 1, so the four modes take channels 1 to 4.
TEST_F(WalkieTalkieModeTest, TheFaceIsSetUpFromItsLayout) {
    ASSERT_TRUE(face);
    EXPECT_EQ(view->walkieTalkieMode(), WalkieTalkieView::kModeNone);
    ASSERT_EQ(view->channelButtons().size(), 4u);
    EXPECT_EQ(view->channelSelector()->channels(), 4);
    EXPECT_EQ(view->channelSelector()->radians(), WalkieTalkieView::channelRadians());
    EXPECT_EQ(view->channelSelector()->selectedChannel(), 0);
    EXPECT_TRUE(view->antennaWaveView()->isHidden());
    ASSERT_TRUE(view->antennaWaveView()->image());
    EXPECT_EQ(view->antennaWaveView()->image()->frames().size(), 3u);
    EXPECT_DOUBLE_EQ(view->antennaWaveView()->image()->duration(), 0.5);
    for (auto& button : view->channelButtons())
        EXPECT_EQ(button->imageForState(platform::ui::kStateNormal), nullptr);

    // Touches inside the pass-through rectangle reach what lies behind the face.
    const auto inside = view->speakButton()->frame().center();
    // This first hit proves that the point lies on the talk button, so the null result below can
    // only come from the rectangle. The last check shows that points outside the rectangle still
    // find a view.
    EXPECT_EQ(face->hitTest(inside, nullptr), view->speakButton().get());
    view->setClickPassingThroughRect(view->speakButton()->frame());
    EXPECT_EQ(face->hitTest(inside, nullptr), nullptr);
    EXPECT_NE(face->hitTest({20, 20}, nullptr), nullptr);
}

// The language is put back before the French titles are checked. This shows that titles are fixed
// when the face is loaded, and keeps the shared language setting from reaching later tests if a
// check fails.
TEST_F(WalkieTalkieModeTest, ChannelTitlesComeFromTheChosenLanguage) {
    EXPECT_EQ(channel(0).titleForState(platform::ui::kStateNormal), "Boy");
    LocalizationManager::sharedInstance().setLanguage("fr");
    auto french = WalkieTalkieView::create();
    french->loadFace();
    LocalizationManager::sharedInstance().resetLocalization();
    EXPECT_EQ(french->channelButtons()[0]->titleForState(platform::ui::kStateNormal), "Garçon");
    EXPECT_EQ(french->channelButtons()[3]->titleForState(platform::ui::kStateSelected), "Amis");
}

// Going from no channel to the first one is a single position, which takes 0.1 s. The mode stays
// at none until the dial has arrived, and the default choice makes no click, unlike a press of a
// channel button.
TEST_F(WalkieTalkieModeTest, SelectDefaultTurnsTheDialToTheBoyThenReports) {
    const double start = now();
    view->selectDefault();
    EXPECT_EQ(view->walkieTalkieMode(), WalkieTalkieView::kModeNone); // the dial is still turning
    EXPECT_EQ(platform::AudioPlayer::playingCount(), 0);              // no dial sound
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return !delegate->events.empty(); }, 2));
    EXPECT_NEAR(now() - start, 0.1, 0.011);
    // Every mode change stops the audio engine, whose stop reports the end of
    // a network playback even when none ran, and the end-of-playback steps run.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"receivingDidFinish", "characterChannel 0"}));
    // Character talk records in high quality; the voice message mode is the one that lowers it.
    EXPECT_TRUE(view->audioEngine()->highQualityRecording());
    EXPECT_TRUE(channel(0).isSelected());
    EXPECT_FALSE(channel(0).isUserInteractionEnabled());
    EXPECT_TRUE(log.contains("index clicked: 0"));
    EXPECT_EQ(view->speakButton()->imageForState(platform::ui::kStateNormal)->name(), "wt-speakbt");
}

TEST_F(WalkieTalkieModeTest, ChannelButtonsTurnTheDialAndChooseTheMode) {
    choose(WalkieTalkieView::kModeBoy);
    // The turn takes 0.1 s for each position passed. From the boy (0) to the voice message (2) is
    // 0.2 s, back to the girl (1) 0.1 s, on to multi-player (3) 0.2 s, and from there to the boy
    // 0.3 s.
    const struct {
        int mode;
        double turn;
        const char* event;
        const char* talkImage;
    } steps[] = {
        {WalkieTalkieView::kModeVoiceMessage, 0.2, "emailChannel", "wt-recbt"},
        {WalkieTalkieView::kModeGirl, 0.1, "characterChannel 1", "wt-speakbt"},
        {WalkieTalkieView::kModeMultiPlayer, 0.2, "multiChannel", "wt-speakbt"},
        {WalkieTalkieView::kModeBoy, 0.3, "characterChannel 0", "wt-speakbt"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.event);
        delegate->events.clear();
        const double start = now();
        channel(step.mode).sendActionsForControlEvents(ControlEvent::TouchDown);
        // The click lasts 0.057 s and the shortest turn 0.1 s, so the click of the step before has
        // ended and the count of one belongs to this press.
        EXPECT_EQ(platform::AudioPlayer::playingCount(), 1); // the dial's click
        ASSERT_TRUE(audiotest::runVirtualUntil([&] { return has(step.event); }, 2));
        EXPECT_NEAR(now() - start, step.turn, 0.011);
        EXPECT_EQ(view->walkieTalkieMode(), step.mode);
        EXPECT_EQ(view->channelSelector()->selectedChannel(), step.mode + 1);
        // std::remainder folds the channel's angle into the range from -π to π, so whole turns in
        // the table of angles do not matter to the comparison.
        EXPECT_NEAR(view->channelSelector()->dial()->transform().rotationAngle(),
                    std::remainder(double(WalkieTalkieView::channelRadians()[size_t(step.mode)]), 2 * M_PI),
                    1e-6);
        EXPECT_EQ(view->speakButton()->imageForState(platform::ui::kStateNormal)->name(), step.talkImage);
        // The disabled picture must follow the mode too, because the talk button is drawn disabled
        // in multi-player and after a release.
        EXPECT_EQ(view->speakButton()->imageForState(platform::ui::kStateDisabled)->name(),
                  std::string(step.talkImage) + "-d");
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(channel(i).isSelected(), i == step.mode);
            EXPECT_EQ(channel(i).isUserInteractionEnabled(), i != step.mode);
        }
        // The last row leaves multi-player for the boy, so this also checks that the session stops
        // again.
        EXPECT_EQ(view->session()->isRunning(), step.mode == WalkieTalkieView::kModeMultiPlayer);
        // The protocol's rule shows on the drawn button: nobody in the channel yet, no talking.
        EXPECT_EQ(view->speakButton()->isEnabled(), step.mode != WalkieTalkieView::kModeMultiPlayer);
        if (step.mode != WalkieTalkieView::kModeMultiPlayer) {
            EXPECT_EQ(view->audioEngine()->highQualityRecording(),
                      step.mode != WalkieTalkieView::kModeVoiceMessage);
        }
    }

    // The current channel's button clicks and changes nothing.
    audiotest::runVirtual(0.5);
    delegate->events.clear();
    // The chosen button takes no touches, but a direct call or a directly sent action still gets
    // through to the view. Both ways are tried, and the view itself must ignore them.
    view->channelButtonSelected(channel(WalkieTalkieView::kModeBoy));
    channel(WalkieTalkieView::kModeBoy).sendActionsForControlEvents(ControlEvent::TouchDown);
    audiotest::runVirtual(0.5);
    EXPECT_TRUE(delegate->events.empty());
    EXPECT_EQ(view->walkieTalkieMode(), WalkieTalkieView::kModeBoy);
}

// Goes through the window, so the dial's own touch handling is tested. Starting from the boy at 0,
// the steps visit modes 1, 2, 1, 0, 1 and 2; the fifth is the swipe up at position 0 that turns
// back to 1.
TEST_F(WalkieTalkieModeTest, TheDialTurnsUnderTheChildsTapsAndSwipes) {
    showInWindow();
    choose(WalkieTalkieView::kModeBoy);
    // From the boy: a tap walks toward the end, swipes turn down and up, and
    // a swipe up at the first position turns down (the dial cannot go further).
    const struct {
        const char* gesture;
        double dy; // 0: a tap
        int mode;
        const char* event;
    } steps[] = {
        {"tap", 0, WalkieTalkieView::kModeGirl, "characterChannel 1"},
        {"swipe down", 60, WalkieTalkieView::kModeVoiceMessage, "emailChannel"},
        {"swipe up", -60, WalkieTalkieView::kModeGirl, "characterChannel 1"},
        {"swipe up", -60, WalkieTalkieView::kModeBoy, "characterChannel 0"},
        {"swipe up", -60, WalkieTalkieView::kModeGirl, "characterChannel 1"},
        {"tap", 0, WalkieTalkieView::kModeVoiceMessage, "emailChannel"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.gesture) + " to mode " + std::to_string(step.mode));
        audiotest::runVirtual(0.5); // the last click has ended
        ASSERT_EQ(platform::AudioPlayer::playingCount(), 0);
        delegate->events.clear();
        const auto dial = view->channelSelector();
        // Converting to nullptr gives window coordinates, which sendTouch() expects.
        const auto at = dial->convertPointTo(dial->bounds().center(), nullptr);
        window->sendTouch(1, platform::ui::TouchPhase::Began, at, now());
        // The clock does not advance between these calls; the offsets of 0.05 s and 0.1 s alone
        // give the gesture its duration. A tap sends no move and ends where it began.
        if (step.dy != 0)
            window->sendTouch(1, platform::ui::TouchPhase::Moved, {at.x, at.y + step.dy}, now() + 0.05);
        window->sendTouch(1, platform::ui::TouchPhase::Ended, {at.x, at.y + step.dy}, now() + 0.1);
        EXPECT_EQ(platform::AudioPlayer::playingCount(), 1) << "the dial's click";
        ASSERT_TRUE(audiotest::runVirtualUntil([&] { return has(step.event); }, 2));
        EXPECT_EQ(view->walkieTalkieMode(), step.mode);
        EXPECT_EQ(view->channelSelector()->selectedChannel(), step.mode + 1);
        // As after a channel button: the chosen one rests, every other one takes a tap.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(channel(i).isSelected(), i == step.mode);
            EXPECT_EQ(channel(i).isUserInteractionEnabled(), i != step.mode);
        }
    }
}

// The same tap at the same point is sent during and after the talk. That it turns the dial to the
// girl the second time proves that the first was refused because of the talk, and not because it
// missed the dial.
TEST_F(WalkieTalkieModeTest, TheDialRestsWhileATalkHoldsTheChannelButtons) {
    showInWindow();
    choose(WalkieTalkieView::kModeBoy);
    press();
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return has("speakStarted 0"); }, 2));
    const auto dial = view->channelSelector();
    const auto at = dial->convertPointTo(dial->bounds().center(), nullptr);
    window->sendTouch(1, platform::ui::TouchPhase::Began, at, now());
    window->sendTouch(1, platform::ui::TouchPhase::Ended, at, now());
    // One position takes 0.1 s, so half a second would have been enough for an accepted tap to
    // change the mode.
    audiotest::runVirtual(0.5);
    EXPECT_EQ(view->walkieTalkieMode(), WalkieTalkieView::kModeBoy);
    release();
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return has("speakStopped 0"); }, 2));
    window->sendTouch(1, platform::ui::TouchPhase::Began, at, now());
    window->sendTouch(1, platform::ui::TouchPhase::Ended, at, now());
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return has("characterChannel 1"); }, 2));
}

// Uses window touches and not press(), because the view has to be found under the finger while the
// button is being scaled. The stages last 0.2 s each, so 0.1, 0.3, 0.5 and 0.7 are their
// midpoints.
TEST_F(WalkieTalkieModeTest, APressWhileTheTalkButtonPulsesStartsTheRecording) {
    showInWindow();
    choose(WalkieTalkieView::kModeBoy);
    // Inside each of the pulse's four stages (never on a boundary).
    for (double into : {0.1, 0.3, 0.5, 0.7}) {
        SCOPED_TRACE(into);
        delegate->events.clear();
        view->pulseSpeakButton();
        audiotest::runVirtual(into);
        ASSERT_TRUE(view->speakButton()->layer().hasAnimations()) << "the button pulses";
        const auto button = view->speakButton();
        const auto at = button->convertPointTo(button->bounds().center(), nullptr);
        window->sendTouch(1, platform::ui::TouchPhase::Began, at, now());
        // Needed here because press() is not used: the recording waits for the permission's
        // answer.
        answerPermission();
        ASSERT_TRUE(audiotest::runVirtualUntil([&] { return has("speakStarted 0"); }, 2));
        window->sendTouch(1, platform::ui::TouchPhase::Ended, at, now());
        ASSERT_TRUE(audiotest::runVirtualUntil([&] { return has("speakStopped 0"); }, 2));
        audiotest::runVirtual(1.0);
    }
}

TEST_F(WalkieTalkieModeTest, ACharacterTalkStartsAfterTheTalkSoundAndStopsLater) {
    // For these two modes the mode number is also the character type in the events, 0 for the boy
    // and 1 for the girl.
    for (int mode : {WalkieTalkieView::kModeBoy, WalkieTalkieView::kModeGirl}) {
        SCOPED_TRACE(mode);
        choose(mode);
        const std::string type = std::to_string(mode);
        // Read before the press, so the measured delay also includes the delivery of the
        // permission's answer.
        const double pressed = now();
        press();
        EXPECT_TRUE(delegate->events.empty()); // the talk sound plays first
        EXPECT_FALSE(view->areOtherButtonsEnabled());
        ASSERT_TRUE(audiotest::runVirtualUntil([&] { return has("speakStarted " + type); }, 2));
        EXPECT_NEAR(now() - pressed, 0.21, 0.03); // wt_speak.aif lasts 0.21 s
        EXPECT_EQ(delegate->events, (std::vector<std::string>{"prepare " + type, "speakStarted " + type}));
        EXPECT_TRUE(view->audioEngine()->isRecording());
        EXPECT_FALSE(view->antennaWaveView()->isHidden());

        audiotest::runVirtual(1.0);
        const double released = now();
        release();
        // During the tail after the release, neither a new talk nor a change of channel can begin;
        // the buttons come back with "speakStopped".
        EXPECT_FALSE(view->speakButton()->isEnabled());
        EXPECT_FALSE(channel(mode == 0 ? 1 : 0).isUserInteractionEnabled());
        ASSERT_TRUE(audiotest::runVirtualUntil([&] { return has("speakStopped " + type); }, 2));
        EXPECT_NEAR(now() - released, 0.7, 0.011);
        EXPECT_TRUE(view->speakButton()->isEnabled());
        EXPECT_TRUE(view->antennaWaveView()->isHidden());
        EXPECT_FALSE(view->audioEngine()->isRecording());
        EXPECT_TRUE(platform::FileManager::fileExists(dir.file("recording.wav")));
        // The button was held for 1.0 s, which is 44100 samples at 44100 Hz. A larger count means
        // that the recording went on into the 0.7 s after the release.
        EXPECT_GT(audiotest::readWave(dir.file("recording.wav")).size(), 44100u);
    }
}

TEST_F(WalkieTalkieModeTest, TheTalkSoundIsHeardBeforeTheMicrophoneOpens) {
    const std::string speaker = dir.file("speaker.wav");
    // Replaces the fixture's configuration with one that also writes the speaker's output to a
    // file. It must come before the first sound, as the expected length counts the dial's click.
    platform::AudioSystem::configure(platform::AudioConfiguration::simulated(mic, speaker));
    choose(WalkieTalkieView::kModeBoy); // the dial clicks: 0.057 s
    press();
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return has("speakStarted 0"); }, 2));
    EXPECT_EQ(audiotest::soxi("-r", speaker), "22050");
    const auto heard = audiotest::readWave(speaker);
    // Click and talk sound together last 0.267 s, about 5887 samples at 22050 Hz. The level check
    // below rules out a file of the right length that holds only silence.
    EXPECT_NEAR(double(heard.size()) / 22050, 0.057 + 0.21, 0.01);
    EXPECT_GT(audiotest::rms(heard.data(), heard.size()), 0.1);
    release();
    // Longer than the 0.7 s tail, so the talk is over before the fixture is taken down.
    audiotest::runVirtual(1.0);
}

TEST_F(WalkieTalkieModeTest, AVoiceMessageRecordsAtTheLowRateAndFinishesLater) {
    choose(WalkieTalkieView::kModeVoiceMessage);
    EXPECT_FALSE(view->audioEngine()->highQualityRecording());
    press();
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return has("voiceDidStart"); }, 2));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"voiceWillStart", "voiceDidStart"}));
    audiotest::runVirtual(1.0);
    const double released = now();
    release();
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return has("voiceDidFinish"); }, 3));
    // A voice message ends 1.2 s after the release, against 0.7 s for a character talk.
    EXPECT_NEAR(now() - released, 1.2, 0.011);
    EXPECT_EQ(audiotest::soxi("-r", dir.file("recording.wav")), "8000");
    EXPECT_EQ(view->recordingURL(), "file://" + dir.file("recording.wav"));
    view->playFromDisk(); // the preview of a voice message
    EXPECT_TRUE(log.contains("Queuing buffer 8000 for file playback"));
    // Ends the preview, so that no playback is left running when the test finishes.
    view->audioEngine()->stopAll();
}

TEST_F(WalkieTalkieModeTest, AFinishedRecordingIsNotReportedToAModeChosenMeanwhile) {
    choose(WalkieTalkieView::kModeBoy);
    press();
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return has("speakStarted 0"); }, 2));
    release();
    // The + 1 turns the mode into the dial's channel number. Setting the dial directly gets past
    // the channel buttons, which the talk has locked.
    view->channelSelector()->setSelectedChannel(WalkieTalkieView::kModeVoiceMessage +
                                                1); // the dial is not locked
    // The turn of two positions takes 0.2 s and so comes before the recording's end. Two seconds
    // also outlast both the 0.7 s and the 1.2 s tails, so an event missing now will not come
    // later.
    audiotest::runVirtual(2.0);
    EXPECT_TRUE(has("emailChannel"));
    EXPECT_FALSE(has("voiceDidFinish"));
    EXPECT_FALSE(has("speakStopped 0"));
    // The end of the recording must still free the talk button, even though it is reported to no
    // one.
    EXPECT_TRUE(view->speakButton()->isEnabled());
}

// The release arrives during the 0.21 s talk sound, before any recording exists. It has to be
// remembered, or the microphone would stay open with no finger on the button. Sound and tail take
// about 0.91 s, well within the 1.5 s run here.
TEST_F(WalkieTalkieModeTest, ALetGoBeforeTheTalkSoundEndsStillEndsTheTalk) {
    choose(WalkieTalkieView::kModeGirl);
    press();
    release();
    audiotest::runVirtual(1.5);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"prepare 1", "speakStarted 1", "speakStopped 1"}));
    EXPECT_FALSE(view->audioEngine()->isRecording());
}

TEST_F(WalkieTalkieModeTest, AMissingTalkSoundDoesNotKeepTheTalkFromStarting) {
    choose(WalkieTalkieView::kModeBoy);
    // With no sound to play there is no end of playback to wait for, so the start of the talk must
    // not depend on it.
    view->setTalkSoundFactory(session::bundledTalkSound("no_such_sound.aif"));
    view->speakButton()->sendActionsForControlEvents(ControlEvent::TouchDown);
    EXPECT_TRUE(audiotest::deliverSessionAnswersUntil([&] { return has("speakStarted 0"); }));
    EXPECT_TRUE(log.contains("Error playing sound at path:"));
}

TEST_F(WalkieTalkieModeTest, WithoutPermissionTheAlertShowsAndNothingRecords) {
    choose(WalkieTalkieView::kModeBoy);
    platform::AudioSession::shared().setRecordPermissionGranted(false);
    press();
    const auto alerts = platform::ui::AlertView::visibleAlerts();
    // An ASSERT, because the lines below index the first alert.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "Unable to record");
    EXPECT_EQ(alerts[0]->message(),
              "Please allow Walkie-Talkie to access your microphone from your device menu: "
              "\"Settings\"->\"Privacy\"->\"Microphone\".");
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "OK");
    EXPECT_TRUE(log.contains("RECORD NOT AUTHORIZED"));
    // Longer than the talk sound, so a talk that had started would have logged its start. Even
    // "prepare 0" must be missing: the refusal comes before the first step.
    audiotest::runVirtual(1.0);
    EXPECT_TRUE(delegate->events.empty());
    EXPECT_FALSE(view->audioEngine()->isRecording());
    EXPECT_EQ(platform::AudioPlayer::playingCount(), 0);
}

TEST_F(WalkieTalkieModeTest, TalkButtonAnimations) {
    choose(WalkieTalkieView::kModeBoy);
    auto& layer = view->speakButton()->layer();
    view->introAnimateSpeakButton();
    const auto intro = layer.animationForKey(WalkieTalkieView::kIntroAnimationKey);
    ASSERT_TRUE(intro);
    EXPECT_TRUE(intro->autoreverses);
    EXPECT_TRUE(intro->repeatsForever());
    EXPECT_DOUBLE_EQ(intro->duration, 0.5);
    press(); // a press stops the invitation
    EXPECT_FALSE(layer.animationForKey(WalkieTalkieView::kIntroAnimationKey));
    release();
    // The early release leaves 0.21 s of talk sound and a 0.7 s tail, so the talk is over before
    // the pulse begins.
    audiotest::runVirtual(1.0);

    view->pulseSpeakButton();
    // Checked inside the stages, never on their 0.2 s boundary, where the
    // clock's rounding decides which stage has begun.
    audiotest::runVirtual(0.25);
    EXPECT_NEAR(view->speakButton()->transform().scaleX(), 1.0, 1e-9); // the model is at the second stage
    // Now 0.3 s in, halfway through the second stage: the drawn scale is still near 1.1 while the
    // model already holds the stage's final 1.0.
    audiotest::runVirtual(0.05);
    EXPECT_NEAR(view->speakButton()->layer().presentation().transform.scaleX(), 1.1, 0.05);
    // Now 0.9 s in, past the four stages, which end at 0.8 s, so the drawn button must be back at
    // its normal size.
    audiotest::runVirtual(0.6);
    EXPECT_NEAR(view->speakButton()->layer().presentation().transform.scaleX(), 1.0, 1e-9);

    // Choosing a talk-to-me mode removes every animation of the talk button.
    view->introAnimateSpeakButton();
    choose(WalkieTalkieView::kModeGirl);
    EXPECT_TRUE(layer.animationKeys().empty());
}

TEST_F(WalkieTalkieModeTest, LifecycleNotificationsMatterOnlyInTheMultiPlayerMode) {
    choose(WalkieTalkieView::kModeBoy);
    press();
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return has("speakStarted 0"); }, 2));
    // Cleared after the talk has started, so that any reaction to the notifications would stand
    // alone in the log.
    delegate->events.clear();
    platform::NotificationCenter::defaultCenter().post(session::WalkieTalkieSession::kDidEnterBackgroundNotification);
    platform::NotificationCenter::defaultCenter().post(session::WalkieTalkieSession::kWillEnterForegroundNotification);
    EXPECT_TRUE(delegate->events.empty());
    EXPECT_TRUE(view->audioEngine()->isRecording());
}

} // namespace
