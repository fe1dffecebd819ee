// The talk-to-me screen driven as the root screen drives it: the character
// events on the virtual clock, the real nib, pictures and sounds, the voice
// effect on a real recording, the replay on OpenAL's null back end and the
// replies on the simulated speaker.
#include "RecordingTracker.h"
#include "platform_audio/AudioTestSupport.h"
#include "support/LogCapture.h"

#include "Analytics/Tracking/ANLTracker.h"
#include "app/audio/AudioEngine.h"
#include "app/audio/OpenALPlayer.h"
#include "app/audio/RDDistortPlayer.h"
#include "app/screens/BaseViewController.h"
#include "app/screens/SinglePlayerView.h"
#include "app/screens/WalkieTalkieView.h"
#include "app/services/AnalyticsManager.h"
#include "app/services/VolumeManager.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/AudioSystem.h"
#include "platform/foundation/FileManager.h"
#include "platform/runloop/Timer.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

#include <AL/alc.h>

#include <filesystem>
#include <regex>

using audiotest::runVirtual;
using screens::SinglePlayerView;

namespace {

// Keeps the events the view reports.
// The base name of an animated picture ("boy-reply" for frames "boy-reply0" ...) and its cycle.
std::string animationName(const platform::ui::ImagePtr& image) {
    // A missing picture or one without frames gives an empty name, so a comparison with an
    // expected animation fails as an ordinary expectation instead of reading a frame that is not
    // there.
    if (!image || image->frames().empty())
        return {};
    std::string first = image->frames().front()->name();
    // Cutting exactly one character is enough because the first frame is the one read:
    // "boy-reply0" gives "boy-reply". The first frame's number must stay a single digit; a first
    // frame ending in "10" would leave a stray "1".
    return first.substr(0, first.size() - 1);
}

// A null player yields an empty string, which none of the clip patterns match, so a clip that
// never started shows up as a failed match and not as a null dereference.
std::string fileName(const std::shared_ptr<platform::AudioPlayer>& player) {
    return player ? std::filesystem::path(player->path()).filename().string() : std::string();
}

// Builds one view on simulated audio and a virtual clock for each test. The view's callbacks write
// into steps, banner and bannerAlphas, and the tests read those together with the view's
// controller, the log and the tracker. Time moves in the view when a test runs the virtual clock;
// OpenAL is the exception and has to be held by hand.
class SinglePlayerViewTest : public audiotest::VirtualClockTest {
protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        platform::ui::Device::use(*platform::ui::DeviceProfile::named("phone-568"));
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
        // 0.8 lies well above the one-fifth limit, so the low-volume banner stays out of the way
        // unless a test lowers the volume itself. The settle() below delivers this change before
        // the view exists.
        platform::AudioSession::shared().setOutputVolume(0.8f);
        VolumeManager::shared();
        settle();
        // The analytics manager is shared by the whole process, so the tracker found here is kept
        // and put back in TearDown.
        previousTracker = AnalyticsManager::shared().tracker();
        AnalyticsManager::shared().setTracker(tracker);

        // Half a second of quiet, then the child speaks for two seconds.
        std::vector<int16_t> samples(22050, 0);
        // 22050 quiet samples are 0.5 s at 44100 Hz and the tone adds 88200, so the file holds
        // 110250 samples, or 2.5 s. Tests that pass a start of 0.5 and a length of 2.0 describe
        // exactly this clip, and the processed copy is checked against the same sample count.
        auto voice = audiotest::sine(44100, 2.0, 300, 0.5);
        samples.insert(samples.end(), voice.begin(), voice.end());
        audiotest::writeWave(recording, 44100, samples);

        view = SinglePlayerView::loadFromNib();
        view->setRecordingPath(recording);
        view->setOnShowGradientBackground([this] { steps.push_back("showGradient"); });
        view->setOnHideGradientBackground([this] { steps.push_back("hideGradient"); });
        view->setOnStartAnimatingBackground([this] { steps.push_back("startBackground"); });
        view->setOnStopAnimatingBackground([this] { steps.push_back("stopBackground"); });
        view->setOnStartPulseWalkieTalkie([this] { steps.push_back("startPulse"); });
        view->setOnStopPulseWalkieTalkie([this] { steps.push_back("stopPulse"); });
        // The callback does nothing but set the alpha, so any fade seen on the banner's layer
        // comes from the animation the view makes the call in. Recording each value as well lets
        // tests count calls, not just see the latest alpha.
        view->setOnUpdateErrorView([this](float alpha) {
            banner->setAlpha(alpha);
            bannerAlphas.push_back(alpha);
        });
    }
    void TearDown() override {
        // Stop timers, replay and sounds while the view and the fixture members its callbacks
        // capture are still alive, then release it. The volume change further down is then
        // delivered with no view left to react to it.
        view->reset();
        view.reset();
        AnalyticsManager::shared().setTracker(previousTracker);
        platform::AudioSession::shared().setOutputVolume(1.0f);
        settle();
        platform::ui::Application::shared().reset();
        VirtualClockTest::TearDown();
    }

    // What the audio session and the main queue still have to deliver.
    static void settle() {
        // The session is drained first because its answers may be posted to the main queue; the
        // other way round, such an answer would still be waiting when this returns.
        platform::AudioSession::shared().drain();
        audiotest::drainRunLoop();
    }
    // Tells whether a step happened since steps was last cleared, not how often or in what order.
    // Tests that care about the number count the entries themselves.
    bool did(const std::string& step) const { return std::count(steps.begin(), steps.end(), step) > 0; }
    // The image view holds two pictures and the highlighted flag picks the visible one. While a
    // talk is repeated both are set, listening_A as highlighted and listening_B as plain, so
    // reading image() alone would name the wrong animation.
    std::string shownAnimation() const {
        const auto& character = *view->characterImgView();
        return animationName(character.isHighlighted() ? character.highlightedImage() : character.image());
    }
    // Seconds for one run through the frames of the visible picture, chosen by the same flag as in
    // shownAnimation(); 0 when there is no picture.
    double shownCycle() const {
        const auto& character = *view->characterImgView();
        const auto& image = character.isHighlighted() ? character.highlightedImage() : character.image();
        return image ? image->duration() : 0;
    }
    // The character chosen and in view.
    void choose(unsigned type) {
        // Tuning in takes 1 s and the fade 0.3 s, so 1.5 s passes both and still stops short of
        // the first five-second idle hint. Clearing steps afterwards keeps the events of the
        // choice out of what the test checks next.
        view->onCharacterChannelSelectedWithType(type);
        runVirtual(1.5);
        steps.clear();
    }
    // A talk whose clip was not silent: the root screen sets the times, then forwards the stop.
    void talk(unsigned type, float start, float length) {
        // Both times must be set before the stop is forwarded, since the stop starts the replay at
        // once and reads them. The end time is a length counted from the start: start 0.5 with
        // length 2.0 covers the clip from 0.5 s to 2.5 s.
        view->onCharacterSpeakStarted(type);
        view->setStartTime(start);
        view->setEndTime(length);
        view->onCharacterSpeakStopped(type);
    }
    // OpenAL mixes on a clock of its own, in real time: a replay of two
    // seconds may be over before a loaded machine lets the test look at
    // it. Held, the shared player's device mixes nothing, so a source
    // started keeps playing from the place it was started at until let go.
    static void holdOpenALMixing(bool held) {
        // The end of a replay shuts OpenAL down, so it may be inactive here even if an earlier
        // replay used it. It is brought up first because the device to hold is found through the
        // current context.
        OpenALPlayer& openAL = RDDistortPlayer::sharedOpenALPlayerWithInitialPaths({});
        if (!openAL.openALIsActive()) {
            openAL.initOpenAL();
            openAL.initSources();
        }
        ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
        // A failed assertion in a helper returns from the helper, not from the test that called
        // it; the test is marked as failed but runs on.
        ASSERT_TRUE(device && alcIsExtensionPresent(device, "ALC_SOFT_pause_device"));
        using Switch = void(ALC_APIENTRY*)(ALCdevice*);
        // The pause and resume calls belong to an extension, so they are looked up by name at run
        // time instead of being linked. A hold needs a matching release before a test expects
        // OpenAL to move on.
        auto call = reinterpret_cast<Switch>(alcGetProcAddress(device, held ? "alcDevicePauseSOFT" : "alcDeviceResumeSOFT"));
        ASSERT_TRUE(call);
        call(device);
    }
    // The sources of the shared OpenAL player that are playing.
    static std::vector<int> busySources() {
        // Returns source indexes, which can be passed straight to pitchOfSource() and
        // playbackPositionOfSource(). The tests expect a single entry during a replay and an empty
        // list after a reset.
        OpenALPlayer& openAL = RDDistortPlayer::sharedOpenALPlayerWithInitialPaths({});
        std::vector<int> busy;
        for (int i = 0; i < OpenALPlayer::kSources; ++i)
            if (openAL.busyStateForSource(i))
                busy.push_back(i);
        return busy;
    }

    // Must stay declared ahead of recording, whose initializer asks it for a path; members are
    // initialized in order of declaration.
    audiotest::ScratchDirectory dir;
    const std::string recording = dir.file("recording.wav");
    std::shared_ptr<SinglePlayerView> view;
    std::shared_ptr<platform::ui::View> banner = std::make_shared<platform::ui::View>();
    std::vector<float> bannerAlphas;
    std::vector<std::string> steps;
    std::shared_ptr<RecordingTracker> tracker = std::make_shared<RecordingTracker>();
    std::shared_ptr<ANLTracker> previousTracker;
    testsupport::LogCapture log;
};

} // namespace

// Follows three ways a view comes to life: the ready-made loader used by the fixture, the nib
// loaded with an owner and then added to a container, and plain construction in code. They differ
// in when the parts and the tap gesture appear.
TEST_F(SinglePlayerViewTest, TheNibWakesIntoItsPartsAndOnlyTheCharacterTakesTouches) {
    ASSERT_TRUE(view->characterImgView() && view->tuneinView() && view->photoViewContainer());
    EXPECT_EQ(view->characterImgView()->superview(), view->photoViewContainer().get());
    EXPECT_EQ(view->singlePlayerMode(), SinglePlayerView::kModeNone);
    EXPECT_EQ(view->characterImgView()->image(), nullptr);
    EXPECT_TRUE(view->tuneinView()->isHidden());
    EXPECT_EQ(view->tuneinAnimationImages().size(), 8u);
    EXPECT_EQ(view->tuneinAnimationImages().front()->name(), "tunein1");
    ASSERT_TRUE(view->characterIdleTapGesture());
    EXPECT_EQ(view->characterIdleTapGesture()->view(), view->characterImgView().get());
    EXPECT_TRUE(view->characterImgView()->isUserInteractionEnabled());

    const auto character = view->characterImgView()->frame();
    EXPECT_EQ(view->hitTest(character.center(), nullptr), view->characterImgView().get());
    EXPECT_EQ(view->hitTest({2, 2}, nullptr), nullptr) << "beside the character touches fall through";

    // The root screen's road: the nib loaded with the screen as owner, the view
    // added to the play container; it wakes when it arrives there.
    struct Owner : platform::ui::LayoutOwner {
    } owner;
    auto loaded = std::dynamic_pointer_cast<SinglePlayerView>(
        platform::ui::Nib::load("SinglePlayerView", &owner).front());
    ASSERT_TRUE(loaded);
    // Loading alone does not wake the view, so the gesture is still missing; being added to the
    // container below is what creates it.
    EXPECT_EQ(loaded->characterIdleTapGesture(), nullptr);
    auto container = std::make_shared<platform::ui::View>();
    container->addSubview(loaded);
    EXPECT_TRUE(loaded->characterIdleTapGesture());
    EXPECT_EQ(loaded->tuneinAnimationImages().size(), 8u);

    // A view made in code, never in a superview, wakes at its first event and makes its parts.
    auto bare = std::make_shared<SinglePlayerView>(platform::ui::Rect{0, 0, 100, 120});
    bare->onCharacterChannelSelectedWithType(0);
    ASSERT_TRUE(bare->characterImgView());
    EXPECT_EQ(bare->characterImgView()->frame(), (platform::ui::Rect{0, 0, 100, 120}));
    EXPECT_EQ(bare->singlePlayerMode(), SinglePlayerView::kModeWaiting);
    // The choice above set the view waiting, which runs timers and sounds. TearDown resets only
    // the fixture's own view, so this one has to be stopped here.
    bare->reset();
}

// Walks the virtual clock through a choice: the character is invisible during 1 s of flicker, then
// fades in over 0.3 s, then waits with a hint every 5 s.
TEST_F(SinglePlayerViewTest, AChosenCharacterTunesInFadesInAndWaits) {
    view->onCharacterChannelSelectedWithType(1);
    EXPECT_EQ(view->singlePlayerMode(), SinglePlayerView::kModeWaiting);
    EXPECT_EQ(view->lastCharacterType(), 1u);
    EXPECT_EQ(shownAnimation(), "girl-idle-waiting");
    EXPECT_DOUBLE_EQ(shownCycle(), 2.0);
    EXPECT_TRUE(view->characterIdleTapGesture()->isEnabled());
    EXPECT_TRUE(did("stopBackground") && did("hideGradient"));
    EXPECT_EQ(view->characterImgView()->alpha(), 0);
    EXPECT_FALSE(view->tuneinView()->isHidden());
    auto flicker = view->tuneinView()->layer().animationForKey(SinglePlayerView::kTuneinAnimationKey);
    ASSERT_TRUE(flicker);
    EXPECT_EQ(flicker->value("id").stringOr(), "tunein_animation_id");
    EXPECT_DOUBLE_EQ(flicker->duration, 1.0);

    // Just past the one-second flicker, so its end has been handled but the fade has run for only
    // about 0.05 s.
    runVirtual(1.05);
    EXPECT_TRUE(log.contains("tunein_animation_id"));
    EXPECT_TRUE(view->tuneinView()->isHidden());
    EXPECT_FALSE(view->tuneinView()->layer().animationForKey(SinglePlayerView::kTuneinAnimationKey));
    // The view's own alpha jumps to 1 as soon as the fade starts, while the presentation layer
    // holds what is on screen at that moment. Only the latter can tell that the fade is still
    // under way; by 1.35 s both are 1.
    EXPECT_EQ(view->characterImgView()->alpha(), 1);
    EXPECT_LT(view->characterImgView()->layer().presentation().opacity, 1) << "fading in over 0.3 s";
    runVirtual(0.3);
    EXPECT_EQ(view->characterImgView()->layer().presentation().opacity, 1);

    // The idle timer asks for the hint every five seconds while the character waits.
    steps.clear();
    // A window of 5 s holds one tick of a five-second timer, so a count of exactly one catches
    // both a missing timer and a second one left running beside it.
    runVirtual(5.0);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "startPulse"), 1);

    // Choosing the same character again passes through "none" and waits afresh.
    steps.clear();
    view->onCharacterChannelSelectedWithType(1);
    EXPECT_TRUE(did("hideGradient"));
    EXPECT_EQ(view->singlePlayerMode(), SinglePlayerView::kModeWaiting);
}

// Takes each character through the full cycle of listening, repeating, replying and waiting. The
// table index is not used as the type; each row carries its own. The reply is picked from five
// numbered clips, so its name is matched by pattern.
TEST_F(SinglePlayerViewTest, ATalkIsHeardRepeatedAtTheCharactersPitchAndAnsweredInGibberish) {
    const struct {
        unsigned type;
        float pitch;
        const char* label;
        const char* name;
        const char* gibberish;
    } characters[] = {
        {0, 1.4142140f, "Boy", "boy", "boy_gibberish_0[1-5]\\.mp3"},
        {1, 1.8877496f, "Girl", "girl", "female_gibberish_0[1-5]\\.mp3"},
    };
    for (const auto& c : characters) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        choose(c.type);
        // Drops whatever the choice reported, so the single hit expected below belongs to the
        // start of the talk.
        tracker->hits.clear();

        view->onCharacterSpeakStarted(c.type);
        EXPECT_EQ(view->singlePlayerMode(), SinglePlayerView::kModeListening);
        EXPECT_EQ(shownAnimation(), name + "-input-up");
        EXPECT_DOUBLE_EQ(shownCycle(), 1.0);
        EXPECT_FALSE(view->characterIdleTapGesture()->isEnabled());
        EXPECT_TRUE(did("startBackground") && did("stopPulse") && did("showGradient"));
        EXPECT_FALSE(view->idleModeTimer()->isValid());
        ASSERT_EQ(tracker->hits.size(), 1u);
        EXPECT_EQ(tracker->hits[0]["&ec"].stringOr(), "walkie talkie single");
        EXPECT_EQ(tracker->hits[0]["&el"].stringOr(), c.label);

        // Loud ticks while the child speaks show the waiting animation at half speed.
        view->onCharacterAudioDetected();
        EXPECT_EQ(shownAnimation(), name + "-idle-waiting");
        EXPECT_DOUBLE_EQ(shownCycle(), 2.0);

        // The child spoke from 0.5 s for 2.0 s.
        steps.clear();
        // The hold has to come before the stop is forwarded, because that call starts the replay.
        // With mixing held, the source is still busy and still at its start position when it is
        // looked at, however slow the machine is.
        holdOpenALMixing(true);
        view->setStartTime(0.5f);
        view->setEndTime(2.0f);
        view->onCharacterSpeakStopped(c.type);
        EXPECT_EQ(view->singlePlayerMode(), SinglePlayerView::kModeRepeating);
        EXPECT_TRUE(did("stopBackground") && did("hideGradient"));
        EXPECT_TRUE(view->characterImgView()->isHighlighted());
        EXPECT_EQ(shownAnimation(), name + "-input-listening_A");
        // The cycle is 1 / 0.6, about 1.667 s. That is why the clock is moved by 1.7 s below
        // before the second listening picture is expected.
        EXPECT_NEAR(shownCycle(), 1.0 / 0.6, 1e-6);
        EXPECT_EQ(animationName(view->characterImgView()->image()), name + "-input-listening_B");

        // The processed clip lies in the application's Documents and plays
        // from the child's first loud moment, raised by the character's pitch.
        const std::string processed = screens::fullPathUnderDocuments("output-0-100.wav");
        EXPECT_TRUE(std::filesystem::exists(processed));
        // 110250 samples is the whole 2.5 s recording, quiet half second included. The processing
        // does not trim; the quiet part is skipped by starting the source at 0.5 s.
        EXPECT_EQ(audiotest::soxi("-s", processed), "110250");
        EXPECT_TRUE(view->controller()->replaying());
        const auto busy = busySources();
        ASSERT_EQ(busy.size(), 1u);
        OpenALPlayer& openAL = RDDistortPlayer::sharedOpenALPlayerWithInitialPaths({});
        EXPECT_FLOAT_EQ(openAL.pitchOfSource(busy[0]), c.pitch);
        EXPECT_GE(openAL.playbackPositionOfSource(busy[0]), 0.5f);
        // Let go before time moves on, so the rest of the replay and its shutdown run with the
        // device mixing again.
        holdOpenALMixing(false);

        runVirtual(1.7);
        EXPECT_TRUE(log.contains("listen animation phase 2"));
        EXPECT_FALSE(view->characterImgView()->isHighlighted());
        EXPECT_EQ(shownAnimation(), name + "-input-listening_B");

        // endTime + 0.5 s after the replay began, the character answers.
        runVirtual(0.75);
        // 1.7 + 0.75 = 2.45 s, just short of the 2.0 + 0.5 = 2.5 s at which the replay ends; the
        // next 0.1 s crosses it. The two checks together pin the moment to within a tenth of a
        // second.
        EXPECT_EQ(view->singlePlayerMode(), SinglePlayerView::kModeRepeating);
        runVirtual(0.1);
        EXPECT_EQ(view->singlePlayerMode(), SinglePlayerView::kModeReplying);
        EXPECT_FALSE(view->controller()->replaying());
        // The end of the replay closes OpenAL altogether, not just the source. The next
        // character's holdOpenALMixing() therefore has to bring it up again.
        EXPECT_FALSE(openAL.openALIsActive());
        EXPECT_EQ(shownAnimation(), name + "-reply");
        ASSERT_TRUE(view->controller()->replyPlayer());
        EXPECT_TRUE(std::regex_match(fileName(view->controller()->replyPlayer()), std::regex(c.gibberish)))
            << fileName(view->controller()->replyPlayer());
        EXPECT_TRUE(view->controller()->replyPlayer()->isPlaying());

        // The reply over, the character waits again.
        ASSERT_TRUE(audiotest::runVirtualUntil(
            [&] { return view->singlePlayerMode() == SinglePlayerView::kModeWaiting; }, 3));
        EXPECT_EQ(shownAnimation(), name + "-idle-waiting");
        EXPECT_TRUE(view->characterIdleTapGesture()->isEnabled());
        EXPECT_TRUE(view->idleModeTimer()->isValid());
        // The waiting character has its idle timer running again; stopping it here keeps the first
        // character's hints out of the second round.
        view->reset();
    }
}

TEST_F(SinglePlayerViewTest, ASilentClipGoesStraightBackToWaiting) {
    choose(0);
    // The processed clip has a fixed name under Documents, so one left by an earlier test would
    // make the check for its absence fail.
    std::filesystem::remove(screens::fullPathUnderDocuments("output-0-100.wav"));
    view->onCharacterSpeakStarted(0);
    view->onCharacterSpeakStoppedAndClipWasSilent(0);
    EXPECT_EQ(view->singlePlayerMode(), SinglePlayerView::kModeWaiting);
    // Longer than the 2.5 s a replay of this recording would take, so a replay or reply started by
    // mistake would have shown itself by now.
    runVirtual(3);
    EXPECT_FALSE(std::filesystem::exists(screens::fullPathUnderDocuments("output-0-100.wav")));
    EXPECT_FALSE(view->controller()->replaying());
    EXPECT_EQ(view->controller()->replyPlayer(), nullptr);
    EXPECT_EQ(view->singlePlayerMode(), SinglePlayerView::kModeWaiting);
}

TEST_F(SinglePlayerViewTest, ATapOnTheWaitingCharacterInvitesTheChildToTalk) {
    auto window = std::make_shared<platform::ui::Window>();
    window->makeKeyAndVisible();
    // Touches are sent through the application, so the view must hang in a visible window for them
    // to reach it. The point is converted to window coordinates after the character has been
    // placed.
    window->addSubview(view);
    choose(0);
    const auto at =
        view->characterImgView()->convertPointTo(view->characterImgView()->bounds().center(), nullptr);
    // Began and Ended share one touch number and one point, which makes them a single tap.
    // Draining the run loop lets anything the tap has queued happen before the checks.
    auto tap = [&] {
        platform::ui::Application::shared().sendTouch(1, platform::ui::TouchPhase::Began, at);
        platform::ui::Application::shared().sendTouch(1, platform::ui::TouchPhase::Ended, at);
        audiotest::drainRunLoop();
    };
    tap();
    EXPECT_EQ(shownAnimation(), "boy-idle-talking");
    EXPECT_DOUBLE_EQ(shownCycle(), 1.0);
    ASSERT_TRUE(view->controller()->invitationPlayer());
    EXPECT_TRUE(
        std::regex_match(fileName(view->controller()->invitationPlayer()), std::regex("boy_sound_talk_to_me[1-4]\\.mp3")));
    EXPECT_TRUE(log.contains("trying filename boy_sound_talk_to_me"));
    EXPECT_TRUE(log.contains("selected random filename was " + fileName(view->controller()->invitationPlayer())));
    EXPECT_TRUE(view->controller()->invitationPlayer()->isPlaying());

    // A second tap replaces the invitation: the first one stops.
    auto first = view->controller()->invitationPlayer();
    tap();
    EXPECT_FALSE(first->isPlaying());
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return !view->controller()->invitationPlayer()->isPlaying(); }, 4));
    EXPECT_EQ(shownAnimation(), "boy-idle-waiting");

    // Only the waiting character takes the tap.
    view->onCharacterSpeakStarted(0);
    // Compares the player itself and not whether one is playing: a tap that got through would have
    // put a new player here, even if with the same clip.
    auto before = view->controller()->invitationPlayer();
    tap();
    EXPECT_EQ(view->controller()->invitationPlayer(), before);
    EXPECT_EQ(shownAnimation(), "boy-input-up");
}

// Uses clip prefixes that match no file, one entry for each of the two character types, to show
// that the missing sound does not leave the character in a mode that waits for a sound to end.
TEST_F(SinglePlayerViewTest, MissingClipsLeaveTheCharacterWaitingNotStuck) {
    session::CharacterModeController::Clips missing;
    missing.invitationPrefix = {"no_such_invitation", "no_such_invitation"};
    missing.gibberishPrefix = {"no_such_gibberish_0", "no_such_gibberish_0"};
    // Set before the choice, so that nothing in this test plays one of the real clips.
    view->controller()->setClips(missing);
    choose(1);

    // No invitation at all: each of the four is tried once, then the character waits.
    view->onPressCharacter();
    EXPECT_EQ(view->controller()->invitationPlayer(), nullptr);
    const auto lines = log.lines();
    // The exact count shows that the random choice does not try a number twice and that it gives
    // up after the fourth instead of looping.
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& line) { return line.find("trying filename") != std::string::npos; }),
              4);
    EXPECT_EQ(shownAnimation(), "girl-idle-waiting");

    // No reply to play: the character waits again instead of miming one for ever.
    talk(1, 0.5f, 0.5f);
    // The replay ends at 0.5 + 0.5 = 1.0 s, so at 1.1 s the reply has been looked for and not
    // found.
    runVirtual(1.1);
    EXPECT_EQ(view->controller()->replyPlayer(), nullptr);
    EXPECT_EQ(view->singlePlayerMode(), SinglePlayerView::kModeWaiting);
    EXPECT_TRUE(view->characterIdleTapGesture()->isEnabled());
}

// Resets the view once during a replay and once during a reply. Both times the sound and the
// pending end must go while the mode stays as it was; the next event, not the reset, moves the
// view on.
TEST_F(SinglePlayerViewTest, ResetStopsEverythingButKeepsTheState) {
    choose(0);
    talk(0, 0.5f, 2.0f);
    ASSERT_TRUE(view->controller()->replaying());
    view->reset();
    EXPECT_FALSE(view->controller()->replaying());
    EXPECT_TRUE(busySources().empty());
    EXPECT_FALSE(view->controller()->replayEndPending());
    EXPECT_EQ(bannerAlphas.back(), 0.0f);
    runVirtual(3);
    // At 3 s the 2.5 s replay would long have ended and turned to the reply. The mode still being
    // repeating proves that the pending end was cancelled and not just delayed.
    EXPECT_EQ(view->singlePlayerMode(), SinglePlayerView::kModeRepeating);
    EXPECT_EQ(view->controller()->replyPlayer(), nullptr);

    // A new recording (the root screen resets first) moves on from there.
    view->onCharacterSpeakStarted(0);
    EXPECT_EQ(view->singlePlayerMode(), SinglePlayerView::kModeListening);

    // Replying, then reset: the reply stops and no end of it ever comes.
    view->onCharacterSpeakStopped(0);
    // No new times are given for this talk; 2.6 s is just past the 2.5 s that follow from the
    // length of 2.0 set earlier, so the reply has begun but is not yet over.
    runVirtual(2.6);
    ASSERT_EQ(view->singlePlayerMode(), SinglePlayerView::kModeReplying);
    // Taken before the reset, so that the very player that was running can be asked whether it
    // stopped.
    auto reply = view->controller()->replyPlayer();
    view->reset();
    EXPECT_FALSE(reply->isPlaying());
    runVirtual(3);
    EXPECT_EQ(view->singlePlayerMode(), SinglePlayerView::kModeReplying);
}

TEST_F(SinglePlayerViewTest, AReplayOverriddenByANewTalkDoesNotAnswerIntoIt) {
    choose(0);
    talk(0, 0.5f, 1.0f);
    // A new talk reaches the view while the replay still runs, without a reset first.
    view->onCharacterSpeakStarted(0);
    // The old replay would have ended at 1.0 + 0.5 = 1.5 s. Running to 2 s shows that its end no
    // longer switches the new talk to replying.
    runVirtual(2);
    EXPECT_EQ(view->singlePlayerMode(), SinglePlayerView::kModeListening);
    EXPECT_EQ(view->controller()->replyPlayer(), nullptr);
    EXPECT_FALSE(view->controller()->replaying());
}

// Sets the limit between 0.19 and 0.2: exactly one fifth still counts as loud enough. The first
// part also shows that a volume already low when the character is chosen raises the banner,
// without a change being heard.
TEST_F(SinglePlayerViewTest, TheBannerWarnsWhileTheVolumeIsBelowOneFifth) {
    platform::AudioSession::shared().setOutputVolume(0.1f);
    settle();
    choose(0);
    ASSERT_FALSE(bannerAlphas.empty());
    EXPECT_EQ(bannerAlphas.back(), 1.0f);
    EXPECT_TRUE(view->controller()->volumeTooLow());

    const struct {
        float volume;
        float alpha;
    } table[] = {{0.2f, 0.0f}, {0.19f, 1.0f}, {0.5f, 0.0f}};
    // The banner starts at 1 and the rows ask for 0, 1 and 0, so each row really changes the alpha
    // and has a fade of its own to inspect.
    for (const auto& row : table) {
        platform::AudioSession::shared().setOutputVolume(row.volume);
        settle();
        EXPECT_EQ(bannerAlphas.back(), row.alpha) << row.volume;
        EXPECT_TRUE(log.contains("changed volume in callbck"));
        // The banner moves over 0.3 s.
        auto fade = banner->layer().runningAnimations();
        ASSERT_FALSE(fade.empty());
        EXPECT_DOUBLE_EQ(fade.back().animation->duration, 0.3);
        // Lets the 0.3 s fade finish, so that the next row does not find this one's animation on
        // the layer.
        runVirtual(0.35);
    }

    // After a reset the banner is hidden and volume changes are no longer heard.
    view->reset();
    EXPECT_EQ(bannerAlphas.back(), 0.0f);
    // The number of calls is compared because a repeated alpha could not be told from no call at
    // all.
    const size_t calls = bannerAlphas.size();
    platform::AudioSession::shared().setOutputVolume(0.05f);
    settle();
    EXPECT_EQ(bannerAlphas.size(), calls);
}

// An unknown type never replaces the last known one. Starting a talk with type 7 still shows the
// listening picture, but that of character 1, which was chosen before.
TEST_F(SinglePlayerViewTest, UnknownCharacterTypesAreIgnored) {
    choose(1);
    view->onCharacterChannelSelectedWithType(2);
    view->onCharacterSpeakStarted(7);
    EXPECT_EQ(view->lastCharacterType(), 1u);
    EXPECT_EQ(shownAnimation(), "girl-input-up");
    EXPECT_TRUE(log.contains("character type 2 not supported"));
}

TEST_F(SinglePlayerViewTest, TheCharacterSlidesOutOfSightAndBack) {
    bool slidOut = false;
    view->hideCharacterView([&] { slidOut = true; });
    // The transform takes its final value, 130 points down, at once; the movement is an animation
    // on top of it, and the completion callback comes when that has run.
    EXPECT_EQ(view->characterImgView()->transform(), platform::ui::AffineTransform::translation(0, 150 - 20));
    runVirtual(0.35);
    EXPECT_TRUE(slidOut);
    view->showCharacterView();
    EXPECT_EQ(view->characterImgView()->transform(), platform::ui::AffineTransform());

    view->slideInCharacterOfType(0);
    runVirtual(0.35);
    // After 0.35 s the transform already reads as the resting place, so a running animation on the
    // layer is the sole sign that the character is still on its way back.
    EXPECT_EQ(view->characterImgView()->transform(), platform::ui::AffineTransform());
    EXPECT_TRUE(view->characterImgView()->layer().hasAnimations()) << "sliding back in";

    view->hideCharacterView();
    EXPECT_EQ(view->characterImgView()->alpha(), 0);
}

namespace {

// The root screen's share of a talk: it forwards the character events and
// decides from the audio engine whether the clip was silent.
class TalkToMeRouting : public session::WalkieTalkieObserver {
public:
    std::shared_ptr<screens::WalkieTalkieView> walkie;
    std::shared_ptr<SinglePlayerView> talk;

    void onCharacterChannelSelectedWithType(unsigned type) override {
        // Reset leaves the mode alone but stops replay, reply and timers, so sounds of the
        // previous character cannot run on into the new choice.
        talk->reset();
        talk->onCharacterChannelSelectedWithType(type);
    }
    void onCharacterSpeakStarted(unsigned type) override { talk->onCharacterSpeakStarted(type); }
    void onCharacterSpeakStopped(unsigned type) override {
        auto engine = walkie->audioEngine();
        // A clip counts as silent if the engine says so or if its trimmed end is below 0.1 s. With
        // 0.05, for instance, the view goes straight back to waiting and no replay is started.
        if (engine->clipWasSilent() || engine->endTrimTime() < 0.1f) {
            talk->onCharacterSpeakStoppedAndClipWasSilent(type);
            return;
        }
        // The replay starts inside the stop call below, so the times have to be in place first.
        talk->setStartTime(engine->startTrimTime());
        talk->setEndTime(engine->endTrimTime());
        talk->onCharacterSpeakStopped(type);
    }
    void onCharacterAudioDetected() override { talk->onCharacterAudioDetected(); }
    void onPrepareToSpeakCharacter(unsigned type) override { talk->onPrepareToSpeakCharacter(type); }
};

} // namespace

// Runs the real chain from the button to the reply: the walkie-talkie records the simulated
// microphone, the routing passes on the trim times, and the view repeats the file. Nothing sets
// the times by hand, so they are checked against the known shape of the microphone's sound.
TEST_F(SinglePlayerViewTest, TheWalkieTalkiesRecordingIsRepeatedFromTheFirstWordAndAnswered) {
    // The child waits 0.6 s, speaks for 1.2 s, then lets go a little later.
    std::vector<int16_t> samples(26460, 0);
    auto voice = audiotest::sine(44100, 1.2, 300, 0.5);
    samples.insert(samples.end(), voice.begin(), voice.end());
    // Three more seconds of quiet keep the microphone supplied after the voice ends at 0.6 + 1.2 =
    // 1.8 s, past the 2.2 s for which the button is held.
    samples.resize(samples.size() + 3 * 44100, 0);
    const std::string mic = dir.file("mic.wav");
    audiotest::writeWave(mic, 44100, samples);
    platform::AudioSystem::configure(platform::AudioConfiguration::simulated(mic));

    auto routing = std::make_shared<TalkToMeRouting>();
    routing->talk = view;
    routing->walkie = screens::WalkieTalkieView::create();
    const std::string recordingPath = screens::fullPathUnderDocuments("recording.wav");
    routing->walkie->setAudioRecordingPath(recordingPath);
    // The observer must be in place before selectDefault(), whose channel event is what brings the
    // view to waiting.
    routing->walkie->setObserver(routing);
    routing->walkie->loadFace();
    // The view has to read the same file the walkie-talkie writes, in place of the one the fixture
    // prepared.
    view->setRecordingPath(recordingPath);
    routing->walkie->selectDefault();
    ASSERT_TRUE(audiotest::runVirtualUntil(
        [&] { return view->singlePlayerMode() == SinglePlayerView::kModeWaiting; }, 2));

    // Press: the permission answer comes from the audio session's own thread.
    auto& button = *routing->walkie->speakButton();
    // The replay will start somewhere inside a virtual run after the release, too late to hold it
    // then, so the device is held from before the press.
    holdOpenALMixing(true);
    button.sendActionsForControlEvents(platform::ui::ControlEvent::TouchDown);
    // An alert also ends this wait. Were permission refused, the test would go on and fail at the
    // listening check instead of waiting here for a sound.
    audiotest::deliverSessionAnswersUntil([] {
        return platform::AudioPlayer::playingCount() > 0 || !platform::ui::AlertView::visibleAlerts().empty();
    });
    ASSERT_TRUE(audiotest::runVirtualUntil(
        [&] { return view->singlePlayerMode() == SinglePlayerView::kModeListening; }, 2));
    runVirtual(2.2);
    button.sendActionsForControlEvents(platform::ui::ControlEvent::TouchUpInside);
    ASSERT_TRUE(audiotest::runVirtualUntil(
        [&] { return view->singlePlayerMode() == SinglePlayerView::kModeRepeating; }, 2));

    // The start time is found by the engine from the loudness, so it is allowed 0.1 s around the
    // 0.6 s of quiet. The length exceeds 1.2 s because the button is let go some time after the
    // voice ends.
    EXPECT_NEAR(view->startTime(), 0.6, 0.1);
    EXPECT_GT(view->endTime(), 1.2f);
    ASSERT_TRUE(view->controller()->replaying());
    const auto busy = busySources();
    ASSERT_EQ(busy.size(), 1u);
    OpenALPlayer& openAL = RDDistortPlayer::sharedOpenALPlayerWithInitialPaths({});
    EXPECT_FLOAT_EQ(openAL.pitchOfSource(busy[0]), 1.4142140f);
    EXPECT_GE(openAL.playbackPositionOfSource(busy[0]), view->startTime());
    holdOpenALMixing(false);

    // The limit comes from the measured length: the reply is due 0.5 s after it, which leaves 0.1
    // s to spare.
    ASSERT_TRUE(audiotest::runVirtualUntil(
        [&] { return view->singlePlayerMode() == SinglePlayerView::kModeReplying; }, view->endTime() + 0.6));
    ASSERT_TRUE(view->controller()->replyPlayer());
    ASSERT_TRUE(audiotest::runVirtualUntil(
        [&] { return view->singlePlayerMode() == SinglePlayerView::kModeWaiting; }, 3));
    routing->walkie.reset();
}
