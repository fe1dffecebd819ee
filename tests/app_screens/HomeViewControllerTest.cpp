// The root screen made from the application's storyboard, headless on the
// virtual clock with the simulated microphone: its geometry per device, the
// hint finger, the routing of the walkie-talkie's events to the mode views
// (silent clips included), the fade between mode views, the mail composer,
// the store page, what each appearance does and which pictures the first
// frame decodes.
#include "platform_audio/AudioTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScriptedReachability.h"

#include "app/audio/AudioEngine.h"
#include "app/controls/ChannelSelector.h"
#include "app/screens/HomeViewController.h"
#include "app/screens/IntroViewController.h"
#include "app/screens/MultiPlayerView.h"
#include "app/screens/SinglePlayerView.h"
#include "app/screens/VoiceView.h"
#include "app/screens/WalkieTalkieView.h"
#include "app/controls/LongTouchView.h"
#include "hud/OVProgressHUD.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/AudioSystem.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/StoreProductViewController.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

using audiotest::runVirtual;
using audiotest::runVirtualUntil;
using platform::ui::AffineTransform;
using platform::ui::ControlEvent;
using screens::HomeViewController;
using screens::WalkieTalkieView;

namespace {

class HomeViewControllerTest : public audiotest::VirtualClockTest {
protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        useDevice("phone-568");
        speak(1.5);
    }
    void TearDown() override {
        platform::Reachability::setProvider(nullptr);
        platform::ui::MailComposeViewController::setOutbox(nullptr);
        window.reset();
        home.reset();
        platform::ui::Application::shared().reset();
        OVProgressHUD::dismiss();
        runVirtual(1);
        platform::AudioSession::shared().setRecordPermissionGranted(true);
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
        VirtualClockTest::TearDown();
    }

    static void useDevice(const std::string& name) {
        platform::ui::Device::use(*platform::ui::DeviceProfile::named(name));
    }
    // The microphone: silence, then a tone for `loudSeconds` (none: silence only).
    void speak(double loudSeconds) {
        auto samples = audiotest::sine(44100, 0.3, 440, 0);
        const auto tone = audiotest::sine(44100, loudSeconds, 440, 0.5);
        samples.insert(samples.end(), tone.begin(), tone.end());
        const auto tail = audiotest::sine(44100, 4, 440, 0);
        samples.insert(samples.end(), tail.begin(), tail.end());
        audiotest::writeWave(mic, 44100, samples);
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated(mic, {}));
    }
    // The first screen of the device's storyboard, shown in a window.
    void launch() {
        HomeViewController::registerLayoutClasses();
        window = std::make_shared<platform::ui::Window>();
        auto root = platform::ui::Storyboard::named(screens::BaseViewController::storyboardName())
                        ->instantiateInitialViewController();
        navigation = std::dynamic_pointer_cast<platform::ui::NavigationController>(root);
        ASSERT_TRUE(navigation);
        home = std::dynamic_pointer_cast<HomeViewController>(navigation->viewControllers().front());
        ASSERT_TRUE(home);
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        walkie = home->walkietalkie();
        ASSERT_TRUE(walkie);
        ASSERT_TRUE(
            runVirtualUntil([&] { return walkie->walkieTalkieMode() == WalkieTalkieView::kModeBoy; }, 3));
    }
    void finishIntro() {
        ASSERT_TRUE(home->introVC());
        home->introVC()->onIntroFinished()();
        runVirtual(0.5);
    }
    void choose(int mode) {
        walkie->channelButtons().at(size_t(mode))->sendActionsForControlEvents(ControlEvent::TouchDown);
        ASSERT_TRUE(runVirtualUntil([&] { return walkie->walkieTalkieMode() == mode; }, 3));
        runVirtual(0.3);
    }
    // A whole talk: press, the talk sound, `seconds` of recording, release and the delayed stop.
    void talk(double seconds) {
        walkie->speakButton()->sendActionsForControlEvents(ControlEvent::TouchDown);
        answerPermission();
        ASSERT_TRUE(runVirtualUntil([&] { return walkie->isAntennaWaveShown(); }, 2))
            << "the recording never started";
        runVirtual(seconds);
        walkie->speakButton()->sendActionsForControlEvents(ControlEvent::TouchUpInside);
        runVirtual(1.5);
    }
    // The record permission is answered on the audio session's own thread:
    // once that thread is idle the answer waits on the main queue.
    static void answerPermission() {
        audiotest::deliverSessionAnswers();
    }
    // Where a view lies in the window.
    static platform::ui::Rect inWindow(const platform::ui::View& view) {
        return view.convertRectTo(view.bounds(), nullptr);
    }
    double fingerY() const { return home->fingerImgView()->layer().presentation().transform.ty; }
    bool parked() const {
        return home->fingerImgView()->transform() ==
                   AffineTransform::translation(0, home->fingerTranslationY()) &&
               !home->fingerImgView()->layer().hasAnimations();
    }
    // Which mode views show, in the order single, voice, multi.
    std::vector<bool> shown() const {
        return {!home->singlePlayerView()->isHidden(), !home->voiceView()->isHidden(),
                !home->multiPlayerView()->isHidden()};
    }

    audiotest::ScratchDirectory dir;
    const std::string mic = dir.file("mic.wav");
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::NavigationController> navigation;
    std::shared_ptr<HomeViewController> home;
    std::shared_ptr<WalkieTalkieView> walkie;
    testsupport::LogCapture log;
};

// The play area (the tall phone's screen below its status bar, where the
// walkie-talkie, the mode views and the finger are laid out) fills the room
// below each screen's safe area: the walkie-talkie takes the same share of
// every screen's height, centred, and every part of it lies on the screen.
TEST_F(HomeViewControllerTest, TheWalkieTalkieFillsEachScreensHeightCentredAndWhole) {
    struct Case {
        const char* device;
        double scale; // of the play area
    };
    const Case cases[] = {
        {"phone-568", 1},
        {"phone-480", 460.0 / 548},
        {"pad", 1004.0 / 548},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        useDevice(c.device);
        launch();
        const platform::ui::Rect screen = window->bounds();
        const double safeTop = platform::ui::Application::shared().safeAreaInsets().top;
        EXPECT_EQ(home->playContainerView()->bounds().size, HomeViewController::kPlayAreaSize);
        const auto area = inWindow(*home->playContainerView());
        EXPECT_NEAR(area.width(), HomeViewController::kPlayAreaSize.width * c.scale, 1e-6);
        EXPECT_NEAR(area.minY(), safeTop, 1e-6) << "the area begins under the status bar";
        EXPECT_NEAR(area.maxY(), screen.maxY(), 1e-6) << "and fills the height below it";
        EXPECT_NEAR(area.midX(), screen.midX(), 1e-6);
        EXPECT_EQ(home->multiPlayerView()->frame(), home->playContainerView()->bounds());

        // The walkie-talkie: the tall phone's share of the screen's height,
        // centred across and, but for the mail form's room above its body,
        // down the room below the status bar; every part of it on the screen.
        const auto face = inWindow(*walkie->face());
        EXPECT_NEAR(face.height() / screen.height(), 520.0 / 568, 0.02);
        EXPECT_NEAR(face.midX(), screen.midX(), 1e-6);
        EXPECT_NEAR(face.midY(), (safeTop + screen.maxY()) / 2, 0.025 * screen.height());
        for (const auto& part : walkie->face()->subviews()) {
            const auto rect = inWindow(*part);
            SCOPED_TRACE(part->accessibilityIdentifier());
            EXPECT_GE(rect.minX(), 0);
            EXPECT_LE(rect.maxX(), screen.maxX());
            EXPECT_GE(rect.minY(), safeTop);
            EXPECT_LE(rect.maxY(), screen.maxY());
        }

        // The talk-to-me character, at the walkie-talkie's scale, below the safe area.
        const auto single = inWindow(*home->singlePlayerView());
        EXPECT_NEAR(single.width(), home->singlePlayerView()->bounds().size.width * c.scale, 1e-6);
        EXPECT_GE(single.minY(), safeTop);
        EXPECT_GE(single.minX(), 0);

        // The hint finger: half its picture at the phone's size, its tip on the
        // talk button's lower right, parked below the screen.
        const auto image = platform::ui::Image::named(HomeViewController::kFingerImageName);
        ASSERT_TRUE(image);
        const auto& fingerLayer = home->fingerImgView()->layer();
        const platform::ui::Size fingerSize = fingerLayer.bounds().size;
        EXPECT_EQ(fingerSize, (platform::ui::Size{image->size().width / 2, image->size().height / 2}));
        const platform::ui::Rect restingInArea{
            {fingerLayer.position().x - fingerSize.width / 2, fingerLayer.position().y - fingerSize.height / 2},
            fingerSize};
        const auto resting = home->playContainerView()->convertRectTo(restingInArea, nullptr);
        const auto talkButton = inWindow(*walkie->speakButton());
        EXPECT_TRUE(talkButton.contains(resting.origin));
        EXPECT_GT(resting.minX(), talkButton.midX());
        EXPECT_GT(resting.minY(), talkButton.midY());
        EXPECT_NEAR(resting.width(), fingerSize.width * c.scale, 1e-6);
        EXPECT_DOUBLE_EQ(home->fingerTranslationY(), HomeViewController::kPlayAreaSize.height - restingInArea.minY());
        EXPECT_TRUE(parked());
        EXPECT_GE(inWindow(*home->fingerImgView()).minY(), screen.maxY() - 0.5) << "parked below the screen";
        EXPECT_FALSE(home->fingerImgView()->isUserInteractionEnabled());
        window.reset();
        platform::ui::Application::shared().reset();
        runVirtual(0.5);
    }
}

// The pictures a layer tree draws now and those it holds out of sight (in
// hidden or transparent layers), by name.
struct PicturesInSight {
    std::set<std::string> drawn;
    std::vector<platform::ui::ImagePtr> outOfSight;

    void collect(const platform::ui::Layer& layer, bool visible) {
        const auto now = layer.presentation();
        visible = visible && !now.hidden && now.opacity > 0.001;
        if (now.contents && visible)
            drawn.insert(now.contents->name());
        else if (now.contents)
            outOfSight.push_back(now.contents);
        for (const auto& sublayer : layer.sublayers())
            collect(*sublayer, visible);
    }
};

TEST_F(HomeViewControllerTest, TheFirstFrameDecodesOnlyThePicturesItShows) {
    // Pictures decoded by earlier tests of the process are looked up afresh.
    platform::ui::Image::clearCache();
    launch();
    platform::ui::Renderer::renderScreen(platform::ui::Screen::scale());
    PicturesInSight pictures;
    pictures.collect(window->layer(), true);
    ASSERT_FALSE(pictures.drawn.empty());
    size_t waiting = 0;
    for (const auto& picture : pictures.outOfSight) {
        if (pictures.drawn.count(picture->name()))
            continue;
        EXPECT_FALSE(picture->isDecoded()) << picture->name() << " is out of sight";
        ++waiting;
    }
    EXPECT_GE(waiting, 10u) << "the mode views out of sight hold pictures of their own";
}

TEST_F(HomeViewControllerTest, TheLowVolumeBannerLiesBelowTheStatusBarOnEveryDevice) {
    for (const char* device : {"phone-480", "phone-568", "pad"}) {
        SCOPED_TRACE(device);
        useDevice(device);
        launch();
        finishIntro();
        home->onPlayPressed();
        choose(WalkieTalkieView::kModeGirl);
        home->singlePlayerView()->onUpdateErrorView()(1.0f); // the volume is too low to hear the answer
        runVirtual(0.5);
        ASSERT_EQ(home->errorView()->alpha(), 1);
        const auto banner = inWindow(*home->errorView());
        EXPECT_GE(banner.minY(), platform::ui::Application::shared().safeAreaInsets().top + 8);
        EXPECT_TRUE(window->bounds().contains(banner.origin));
        EXPECT_LE(banner.maxX(), window->bounds().maxX());
        window.reset();
        home.reset();
        platform::ui::Application::shared().reset();
        runVirtual(0.5);
    }
}

TEST_F(HomeViewControllerTest, TheMailFormLiesClearOfTheFaceAndOfTheBannerOnEveryDevice) {
    auto reachability = std::make_shared<testsupport::ScriptedReachability>(0); // no Wi-Fi
    platform::Reachability::setProvider(reachability);
    for (const char* device : {"phone-480", "phone-568", "pad"}) {
        for (bool banner : {false, true}) {
            SCOPED_TRACE(std::string(device) + (banner ? ", no-Wi-Fi banner shown" : ", no banner"));
            useDevice(device);
            launch();
            finishIntro();
            home->onPlayPressed(); // the doors have opened
            choose(WalkieTalkieView::kModeVoiceMessage);
            auto& voice = *home->voiceView();
            voice.controller()->recordingDidFinish(voice.recordingPath()); // as after a recording
            if (banner) {
                voice.touchEndedWithDuration(3.0); // a send attempted offline shows the banner
                runVirtual(0.5);
                ASSERT_EQ(home->errorView()->alpha(), 1);
                // In words too, beside the picture's icons and inside the banner.
                const auto& words = home->bannerWords()->label();
                EXPECT_EQ(words->text(), "No internet, nothing sent");
                const auto wordsRect = inWindow(*words);
                EXPECT_TRUE(inWindow(*home->errorView()).contains(wordsRect.origin));
                EXPECT_LE(wordsRect.maxX(), inWindow(*home->errorView()).maxX());
                EXPECT_LE(wordsRect.maxY(), inWindow(*home->errorView()).maxY());
                EXPECT_GT(wordsRect.width(), 80);
                // At the banner's scale: their share of its height is the same on every screen.
                EXPECT_NEAR(words->font().pointSize / inWindow(*home->errorView()).height(),
                            screens::BannerWords::kFontSize / screens::BannerWords::kPictureHeightForFontSize, 1e-6);
            }
            const platform::ui::Rect screen = window->bounds();
            const platform::ui::View* form[] = {voice.nameImgView().get(), voice.nameField().get(),
                                                voice.emailBgView().get(), voice.emailField().get(),
                                                voice.btPlay().get(), voice.btSend().get()};
            std::vector<std::pair<const char*, platform::ui::Rect>> keepClear = {
                {"antenna", inWindow(*walkie->antennaWaveView())},
                {"talk button", inWindow(*walkie->speakButton())},
            };
            for (const auto& part : walkie->face()->subviews())
                if (part->accessibilityIdentifier() == "antennaView" || part->accessibilityIdentifier() == "body")
                    keepClear.emplace_back(part->accessibilityIdentifier().c_str(), inWindow(*part));
            for (const auto& button : walkie->channelButtons())
                keepClear.emplace_back("a channel button", inWindow(*button));
            if (banner)
                keepClear.emplace_back("the banner", inWindow(*home->errorView()));
            ASSERT_GE(keepClear.size(), banner ? 9u : 8u);
            for (const platform::ui::View* part : form) {
                ASSERT_TRUE(part);
                const auto rect = inWindow(*part);
                SCOPED_TRACE(part->accessibilityIdentifier());
                EXPECT_GE(rect.minY(), platform::ui::Application::shared().safeAreaInsets().top + 8)
                    << "room above the form, below the status bar";
                EXPECT_TRUE(screen.contains(rect.origin) && rect.maxX() <= screen.maxX() &&
                            rect.maxY() <= screen.maxY());
                for (const auto& [what, clear] : keepClear)
                    EXPECT_FALSE(rect.intersects(clear)) << "overlaps " << what;
                // A touch on the middle of what takes touches reaches it.
                if (!part->isUserInteractionEnabled())
                    continue;
                const auto* hit = window->hitTest(rect.center(), nullptr);
                while (hit && hit != part)
                    hit = hit->superview();
                EXPECT_EQ(hit, part);
            }
            // And the talk button keeps its touches.
            EXPECT_EQ(window->hitTest(inWindow(*walkie->speakButton()).center(), nullptr),
                      walkie->speakButton().get());
            window.reset();
            home.reset();
            platform::ui::Application::shared().reset();
            runVirtual(0.5);
        }
    }
}

// Where a full-screen background picture, drawn by its view at one pixel a
// point, shows something other than the plain sky: a spark's pixel (the
// sparks' frames are clear elsewhere) or, in the opaque sky picture, a pixel
// unlike the row's sky (its least red pixel: the clouds are whiter).
std::vector<platform::ui::Point> decorations(platform::ui::View& view, bool opaqueSky) {
    const auto pixels = platform::ui::Renderer::renderView(view, 1);
    std::vector<platform::ui::Point> found;
    for (int y = 0; y < pixels.height; ++y) {
        std::vector<platform::ui::Color> row;
        for (int x = 0; x < pixels.width; ++x)
            row.push_back(platform::ui::Renderer::pixel(pixels, x, y));
        const auto sky = *std::min_element(row.begin(), row.end(), [](const auto& a, const auto& b) {
            return a.red < b.red;
        });
        for (int x = 0; x < pixels.width; ++x) {
            const auto& colour = row[size_t(x)];
            const bool decoration =
                opaqueSky ? std::max({std::abs(colour.red - sky.red), std::abs(colour.green - sky.green),
                                      std::abs(colour.blue - sky.blue)}) > 0.06
                          : colour.alpha > 0.05;
            if (decoration)
                found.push_back({x + 0.5, y + 0.5});
        }
    }
    return found;
}

// The sky's clouds and the crackling sparks lie wholly inside every screen
// (the grass along a phone's bottom edge is ground, not a decoration); on
// the pad, whose screen is wider than the walkie-talkie, they are all in
// sight, clear of the walkie-talkie, the mail form, the character and the
// friends' panel.
TEST_F(HomeViewControllerTest, TheSkysCloudsAndSparksLieInsideTheScreenAndOnThePadInSight) {
    struct Case {
        const char* device;
        bool inSight;
    };
    const Case cases[] = {{"phone-480", false}, {"phone-568", false}, {"pad", true}};
    constexpr double kEdge = 3;   // points kept clear along the screen's edges
    constexpr double kGround = 60; // the grass's band at the bottom
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        useDevice(c.device);
        launch();
        const platform::ui::Rect screen = window->bounds();
        const platform::ui::Rect inside = screen.insetBy(kEdge, kEdge);
        std::vector<std::pair<std::string, platform::ui::Rect>> occupied = {
            {"the mail form", inWindow(*home->voiceView()->mailContainer())},
            {"the character", inWindow(*home->singlePlayerView())},
            {"the friends' panel", inWindow(*home->multiPlayerView()->peersActivityView())},
        };
        for (const auto& part : walkie->face()->subviews()) // its body, its antenna and the antenna's waves
            occupied.emplace_back("the walkie-talkie", inWindow(*part));
        auto& sky = *home->backgroundImgView();
        auto& sparks = *home->bubblesImgView();
        struct Picture {
            std::string name;
            platform::ui::View* view;
            bool opaqueSky;
        };
        std::vector<Picture> pictures = {{sky.image() ? sky.image()->name() : "", &sky, true}};
        for (int frame = 0; frame < 4; ++frame)
            pictures.push_back({HomeViewController::backgroundFramesName() + std::to_string(frame), &sparks, false});
        for (const auto& picture : pictures) {
            SCOPED_TRACE(picture.name);
            if (!picture.opaqueSky)
                sparks.setImage(platform::ui::Image::named(picture.name));
            ASSERT_TRUE(static_cast<platform::ui::ImageView*>(picture.view)->image());
            const auto found = decorations(*picture.view, picture.opaqueSky);
            ASSERT_GT(found.size(), 200u) << "the picture shows its decorations";
            size_t outside = 0;
            std::map<std::string, size_t> hidden;
            for (const auto& point : found) {
                if (picture.opaqueSky && point.y > screen.maxY() - kGround)
                    continue;
                outside += !inside.contains(point);
                if (c.inSight)
                    for (const auto& [what, rect] : occupied)
                        hidden[what] += rect.contains(point);
            }
            EXPECT_EQ(outside, 0u) << "pixels within " << kEdge << " points of the screen's edge";
            for (const auto& [what, count] : hidden)
                EXPECT_EQ(count, 0u) << "pixels under " << what;
        }
        window.reset();
        home.reset();
        platform::ui::Application::shared().reset();
        runVirtual(0.5);
    }
}

TEST_F(HomeViewControllerTest, AHeldEnterHoldsTheTalkButtonOnceTheIntroHasGone) {
    launch();
    auto& application = platform::ui::Application::shared();
    // The intro lies over the walkie-talkie: Enter presses nothing under it.
    application.keyDown(platform::ui::Key::Return);
    answerPermission();
    runVirtual(0.5);
    application.keyUp(platform::ui::Key::Return);
    EXPECT_FALSE(walkie->isAntennaWaveShown());
    runVirtual(1.5);

    finishIntro();
    home->onPlayPressed(); // the doors have opened
    for (auto key : {platform::ui::Key::Return, platform::ui::Key::Space}) {
        application.keyDown(key);
        answerPermission();
        ASSERT_TRUE(runVirtualUntil([&] { return walkie->isAntennaWaveShown(); }, 2)) << "the recording started";
        runVirtual(1.0);
        EXPECT_TRUE(walkie->audioEngine()->isRecording()) << "held";
        application.keyUp(key);
        ASSERT_TRUE(runVirtualUntil([&] { return !walkie->isAntennaWaveShown(); }, 2)) << "let go";
        runVirtual(1.5);
    }
}

TEST_F(HomeViewControllerTest, TheFingerHintComesOnlyAfterTheIntroAndAModeChangeParksIt) {
    launch();
    auto& single = *home->singlePlayerView();
    single.onStartPulseWalkieTalkie()();
    runVirtual(0.25);
    EXPECT_TRUE(parked()) << "the intro has not finished";
    EXPECT_FALSE(home->introDone());

    finishIntro();
    EXPECT_TRUE(home->introDone());
    EXPECT_FALSE(single.isHidden());
    single.onStartPulseWalkieTalkie()();
    // Looked at inside the first press, never on the slide's 0.5 s end, where
    // the clock's rounding decides whether the pulse has begun.
    runVirtual(0.6);
    EXPECT_NEAR(fingerY(), -0.1, 0.05) << "slid up onto the talk button";
    EXPECT_TRUE(walkie->speakButton()->layer().hasAnimations()) << "the talk button pulses";
    runVirtual(2.0 + 0.3);
    EXPECT_TRUE(parked()) << "two presses, then it hides";

    // Again, and the child changes the mode while the finger is on its way.
    single.onStartPulseWalkieTalkie()();
    runVirtual(0.25);
    EXPECT_FALSE(parked());
    choose(WalkieTalkieView::kModeVoiceMessage);
    EXPECT_TRUE(parked());
    runVirtual(2.5);
    EXPECT_TRUE(parked()) << "the interrupted slide does not go on to press";
}

TEST_F(HomeViewControllerTest, ASkippedIntroEndsAsPlayEndsItAndTheFingerHintComes) {
    launch();
    home->skipIntro();
    EXPECT_FALSE(home->introVC());
    EXPECT_TRUE(home->introDone());
    runVirtual(1.0);
    auto& single = *home->singlePlayerView();
    EXPECT_FALSE(single.isHidden());
    EXPECT_NEAR(single.alpha(), 1, 1e-9);
    single.onStartPulseWalkieTalkie()();
    runVirtual(0.6);
    EXPECT_NEAR(fingerY(), -0.1, 0.05) << "slid up onto the talk button";
    home->skipIntro(); // again: nothing left to skip
    EXPECT_TRUE(home->introDone());
}

TEST_F(HomeViewControllerTest, EachModeFadesItsViewInAndTheOthersOut) {
    launch();
    EXPECT_EQ(shown(), (std::vector<bool>{true, false, false}));
    struct Case {
        int mode;
        std::vector<bool> shown;
    };
    const Case cases[] = {
        {WalkieTalkieView::kModeVoiceMessage, {false, true, false}},
        {WalkieTalkieView::kModeMultiPlayer, {false, false, true}},
        {WalkieTalkieView::kModeGirl, {true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        walkie->channelButtons().at(size_t(c.mode))->sendActionsForControlEvents(ControlEvent::TouchDown);
        ASSERT_TRUE(runVirtualUntil([&] { return walkie->walkieTalkieMode() == c.mode; }, 3));
        EXPECT_EQ(shown(), c.shown);
        for (auto* view : {static_cast<platform::ui::View*>(home->singlePlayerView().get()),
                           static_cast<platform::ui::View*>(home->voiceView().get()),
                           static_cast<platform::ui::View*>(home->multiPlayerView().get())}) {
            ASSERT_FALSE(view->layer().runningAnimations().empty());
            const auto& fade = view->layer().runningAnimations().back().animation;
            EXPECT_EQ(fade->kind(), "transition");
            EXPECT_DOUBLE_EQ(fade->duration, HomeViewController::kFadeSeconds);
        }
        runVirtual(0.3);
    }
    EXPECT_EQ(home->multiPlayerView()->state(), 0u) << "leaving the friends channel resets its view";
}

TEST_F(HomeViewControllerTest, ACharacterTalkReachesTheTalkToMeViewWithItsTrimTimesOrAsSilent) {
    launch();
    finishIntro();
    talk(2.0);
    const auto engine = walkie->audioEngine();
    ASSERT_FALSE(engine->clipWasSilent());
    EXPECT_FALSE(home->isAudioRecordingSilent());
    EXPECT_FLOAT_EQ(home->singlePlayerView()->startTime(), engine->startTrimTime());
    EXPECT_FLOAT_EQ(home->singlePlayerView()->endTime(), engine->endTrimTime());
    EXPECT_GT(home->singlePlayerView()->endTime(), 0.1f);
    EXPECT_GE(home->singlePlayerView()->singlePlayerMode(), 3) << "the character repeats the clip";

    // A silent clip: no trim times handed over, the view hears it was silent.
    choose(WalkieTalkieView::kModeGirl);
    home->singlePlayerView()->setStartTime(-1);
    home->singlePlayerView()->setEndTime(-1);
    speak(0);
    talk(1.0);
    EXPECT_TRUE(engine->clipWasSilent() || engine->endTrimTime() < 0.1f);
    EXPECT_TRUE(home->isAudioRecordingSilent());
    EXPECT_FLOAT_EQ(home->singlePlayerView()->startTime(), -1);
    EXPECT_FLOAT_EQ(home->singlePlayerView()->endTime(), -1);
    EXPECT_LT(home->singlePlayerView()->singlePlayerMode(), 3) << "nothing to repeat";
}

TEST_F(HomeViewControllerTest, TheMailComposerReportsOnlyASentMessageAndShowsTheOverlayForSentOrFailed) {
    launch();
    struct Case {
        platform::ui::MailComposeResult result;
        bool outboxRefuses;
        bool reported;
        bool overlay;
    };
    using R = platform::ui::MailComposeResult;
    const Case cases[] = {
        {R::Cancelled, false, false, false},
        {R::Saved, false, false, false},
        {R::Sent, false, true, true},
        {R::Sent, true, false, true}, // the outbox refused: failed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.result) * 10 + c.outboxRefuses);
        platform::ui::MailComposeViewController::setOutbox(
            [&](const platform::ui::MailMessage&) -> std::optional<std::string> {
                return c.outboxRefuses ? std::optional<std::string>("refused") : std::nullopt;
            });
        std::vector<bool> reports;
        home->sendEmailWithSubject("Join me", "Get the walkie-talkie",
                                   [&](bool sent) { reports.push_back(sent); });
        runVirtual(0.5);
        auto composer = std::dynamic_pointer_cast<platform::ui::MailComposeViewController>(
            home->presentedViewController());
        ASSERT_TRUE(composer);
        EXPECT_EQ(composer->message().subject, "Join me");
        EXPECT_EQ(composer->message().body, "Get the walkie-talkie");
        EXPECT_FALSE(composer->message().bodyIsHTML);

        std::vector<bool> second;
        home->sendEmailWithSubject("Again", "", [&](bool sent) { second.push_back(sent); });
        EXPECT_EQ(second, std::vector<bool>{false}) << "one composer at a time";

        composer->finishWithResult(c.result);
        runVirtual(0.5);
        EXPECT_EQ(reports, std::vector<bool>{c.reported});
        EXPECT_FALSE(home->presentedViewController());
        EXPECT_FALSE(home->emailCompletionHanlder());
        EXPECT_EQ(OVProgressHUD::isVisible(), c.overlay);
        OVProgressHUD::dismiss();
        runVirtual(0.5);
    }
}

TEST_F(HomeViewControllerTest, TheInviteOpensTheProductPageAndItsDoneClosesIt) {
    launch();
    home->multiPlayerView()->onShareAppInviting();
    runVirtual(0.5);
    auto page =
        std::dynamic_pointer_cast<platform::ui::StoreProductViewController>(home->presentedViewController());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->productIdentifier(), HomeViewController::kDefaultInviteStoreAppId);
    page->finish();
    runVirtual(0.5);
    EXPECT_FALSE(home->presentedViewController());

    home->openAppStoreLink("http://apps.store.example/app/id1", "");
    EXPECT_EQ(platform::ui::Application::shared().openedURLs().back(), "http://apps.store.example/app/id1")
        << "without a product the address opens";
}

TEST_F(HomeViewControllerTest, EveryAppearanceSelectsTheBoyAgainAndEveryDisappearanceResetsTheModeViews) {
    launch();
    finishIntro();
    choose(WalkieTalkieView::kModeMultiPlayer);
    EXPECT_NE(home->multiPlayerView()->state(), 0u);
    home->singlePlayerView()->onStartPulseWalkieTalkie()();
    runVirtual(0.2);

    ASSERT_TRUE(home->performSegue(HomeViewController::kParentsSegue));
    runVirtual(1.0);
    EXPECT_EQ(navigation->viewControllers().size(), 2u) << "the parents page is pushed";
    EXPECT_EQ(home->multiPlayerView()->state(), 0u);
    EXPECT_FALSE(home->fingerImgView()->layer().hasAnimations());

    navigation->popViewController(true);
    ASSERT_TRUE(runVirtualUntil([&] { return walkie->walkieTalkieMode() == WalkieTalkieView::kModeBoy; }, 3));
    EXPECT_EQ(shown(), (std::vector<bool>{true, false, false}));

    // Already the boy: a further appearance changes nothing.
    const auto single = home->singlePlayerView()->singlePlayerMode();
    home->beginAppearanceTransition(true, false);
    home->endAppearanceTransition();
    runVirtual(0.5);
    EXPECT_EQ(walkie->walkieTalkieMode(), WalkieTalkieView::kModeBoy);
    EXPECT_EQ(home->singlePlayerView()->singlePlayerMode(), single) << "no new selection reached the view";
}

} // namespace
