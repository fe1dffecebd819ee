// The voice-message view driven as the root screen drives it: its nib, the
// voice events, the form, the preview, the hold-to-send button touched
// through a window, the banner, and sends that go all the way to the local
// storage server and web API (127.0.0.1), and a message recorded with the
// walkie-talkie's own talk button. What the screen draws of each step; the
// steps' own rules (one send at a time, which result counts, the delays)
// are its controller's, driven without a window in the session's tests. Virtual clock, simulated microphone and
// speaker, scripted reachability flags.
#include "MainLoopWait.h"
#include "platform_audio/AudioTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScriptedReachability.h"

#include "analytics/RecordingSender.h"
#include "servers/StorageServer.h"
#include "servers/WebAPIServer.h"

#include "Analytics/Entry/ANL.h"
#include "app/audio/AudioEngine.h"
#include "app/controls/LongTouchView.h"
#include "app/screens/VoiceView.h"
#include "app/screens/WalkieTalkieView.h"
#include "app/services/AnalyticsManager.h"
#include "app/services/CloudSetup.h"
#include "app/services/Reachability.h"
#include "app/services/VoiceMailManager.h"
#include "app/services/VolumeManager.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/AudioSystem.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

using platform::ui::ControlEvent;
using platform::ui::TouchPhase;
using screens::VoiceView;

namespace {

constexpr uint32_t kOnline = platform::kReachabilityFlagReachable;
constexpr uint32_t kOffline = 0;

// The local storage server and web API, started on first use and kept for
// the process. The cloud SDK keeps the first configuration offered in a
// process, so the first manager is made here, pointed at the local server.
struct Servers {
    testing_support::StorageServer storage;
    testing_support::WebAPIServer webAPI;
    std::shared_ptr<RecordingSender> analytics = std::make_shared<RecordingSender>();

    Servers() {
        setenv("WT_CONFIG_CloudServiceDomain", testing_support::StorageServer::kDomain, 1);
        setenv("WT_CONFIG_CloudAccessKey", testing_support::StorageServer::kAccessKey, 1);
        setenv("WT_CONFIG_CloudSecretKey", testing_support::StorageServer::kSecretKey, 1);
        setenv("WT_CONFIG_VoiceMailBucket", "zeblo", 1);
        setenv("WT_CONFIG_WebAPIBaseURL", webAPI.baseURL().c_str(), 1);
        CloudSetup::configure(storage.sessionConfiguration());
    }

    // A tracker of the test's own, reporting to the recording sender: the
    // rate limit's credits refill on the clock, which starts over with each
    // test, and other suites leave the application's tracker to themselves.
    void useFreshTracker() {
        ANL::setDispatcherFactory([sender = analytics](const ANLTrackerSource&) { return sender; });
        ANL::sharedInstance().reset();
        AnalyticsManager::shared().setTracker(
            ANL::sharedInstance().trackerWithTrackingId(AnalyticsManager::trackingId()));
        analytics->takeHits();
    }

    // Forgets the objects, faults and gates of the test before, and sets the
    // storage service's clock to the virtual one the requests are signed
    // with: otherwise the service refuses them as skewed, and the resend
    // after the correction would wait on a clock that stands while a test
    // waits for an answer.
    void resetStorage() {
        storage.reset();
        const double realNow =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        storage.setClockOffset(platform::Clock::unixNow() - realNow);
    }
};

Servers& servers() {
    static Servers made;
    return made;
}

// What the root screen's banner shows.
struct Banner {
    float alpha = 0;
    std::string image;
    int alphaCalls = 0;
};

// The root screen's part for one mode: the voice events go to the view.
class VoiceModeHost : public session::WalkieTalkieObserver {
public:
    explicit VoiceModeHost(std::shared_ptr<VoiceView> view) : view_(std::move(view)) {}
    void onEmailChannelSelected() override { view_->onEmailChannelSelected(); }
    void onVoiceRecordingWillStart() override { view_->onVoiceRecordingWillStart(); }
    void onVoiceRecordingDidStart() override { view_->onVoiceRecordingDidStart(); }
    void onVoiceRecordingDidFinish() override { view_->onVoiceRecordingDidFinish(); }

private:
    std::shared_ptr<VoiceView> view_;
};

class VoiceViewTest : public audiotest::VirtualClockTest {
protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        servers().resetStorage();
        servers().webAPI.script("[]");
        servers().useFreshTracker();
        platform::ui::Device::use(*platform::ui::DeviceProfile::named("phone-568"));
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
        platform::AudioSession::shared().setOutputVolume(1.0f);
        platform::Reachability::setProvider(reachability);
        // Processed files go to the application's Documents: a fresh one for each test.
        std::filesystem::remove_all(documents());
        std::filesystem::create_directories(documents());
        audiotest::writeWave(dir.file("recording.wav"), 8000, audiotest::sine(8000, 2, 440, 0.05));

        window = std::make_shared<platform::ui::Window>();
        window->makeKeyAndVisible();
        view = VoiceView::loadFromNib();
        window->addSubview(view);
        view->setRecordingPath(dir.file("recording.wav"));
        view->setOnUpdateErrorView([banner = banner](float alpha) {
            banner->alpha = alpha;
            ++banner->alphaCalls;
        });
        view->setOnUpdateErrorImage([banner = banner](platform::ui::ImagePtr image) {
            banner->image = image ? image->name() : "(none)";
        });
        view->setOnShowGradientBackground([this] { ++gradientShown; });
        view->setOnHideGradientBackground([this] { ++gradientHidden; });
        view->setOnStartPulseWalkieTalkie([this] { ++pulses; });
        view->setOnStopPulseWalkieTalkie([] {});
        view->setOnStartAnimatingBackground([this] { backgroundAnimating = true; });
        view->setOnStopAnimatingBackground([this] { backgroundAnimating = false; });
    }
    static std::string documents() { return platform::Directories::documents(); }

    void TearDown() override {
        // Sends still under way end before the next test begins.
        if (view) {
            screenstest::waitOnMainLoop([&] { return view->controller()->sendsUnderWay().empty(); });
            view->reset();
            view->removeFromSuperview();
            view.reset();
        }
        window.reset();
        platform::Reachability::setProvider(nullptr);
        platform::AudioSession::shared().setOutputVolume(1.0f);
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
        AnalyticsManager::shared().setTracker(nullptr);
        ANL::sharedInstance().reset();
        ANL::setDispatcherFactory(nullptr);
        VirtualClockTest::TearDown();
    }

    // The mode chosen and a recording that was not silent.
    void chooseAndRecord() {
        view->onEmailChannelSelected();
        view->onVoiceRecordingWillStart();
        view->onVoiceRecordingDidStart();
        view->onVoiceRecordingDidFinish();
    }
    static void type(const std::shared_ptr<platform::ui::TextField>& field, const std::string& text) {
        field->setText(text);
        field->sendActionsForControlEvents(ControlEvent::EditingChanged);
    }
    void fill(const std::string& name, const std::string& email) {
        type(view->nameField(), name);
        type(view->emailField(), email);
    }
    // A finger on the send button, through the window.
    platform::ui::Point sendButtonInWindow() const {
        auto button = view->btSend();
        const auto frame = button->frame();
        return button->superview()->convertPointTo(
            {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2}, nullptr);
    }
    void press() { window->sendTouch(1, TouchPhase::Began, sendButtonInWindow(), now()); }
    void release() { window->sendTouch(1, TouchPhase::Ended, sendButtonInWindow(), now()); }
    void hold(double seconds) {
        press();
        audiotest::runVirtual(seconds);
        release();
    }
    // Whole log messages since markLog().
    void markLog() { mark = log.lines().size(); }
    bool logged(const std::string& message) const {
        const auto messages = log.messages();
        return std::find(messages.begin() + std::ptrdiff_t(std::min(mark, messages.size())), messages.end(),
                         message) != messages.end();
    }
    // Announces a network change and waits until the view's monitor has
    // posted it (the flags are read on a queue of their own).
    void announceNetwork(uint32_t flags) {
        bool posted = false;
        const auto token = platform::NotificationCenter::defaultCenter().addObserver(
            kReachabilityChangedNotification, view->wifiReachability(),
            [&](const platform::Notification&) { posted = true; });
        reachability->announce(flags);
        screenstest::waitOnMainLoop([&] { return posted; });
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        ASSERT_TRUE(posted);
    }
    static double now() { return double(platform::Clock::monotonicNanos()) / 1e9; }
    // The e-mail requests that name one message, or that go to one address
    // (a test that counts sends to an address has that address to itself):
    // an earlier test's request that reached the shared server late is never
    // counted as this one's.
    static platform::Value emailsWhere(const char* field, const std::string& value) {
        const platform::Value all = servers().webAPI.requests();
        platform::Array own;
        for (size_t i = 0; i < all.count(); ++i)
            if (all.at(i)["json"]["payload"][field].stringOr() == value) own.push_back(all.at(i));
        return platform::Value::makeArray(std::move(own));
    }
    static platform::Value emailsNaming(const std::string& identifier) { return emailsWhere("voicemessageid", identifier); }
    static size_t emailsTo(const std::string& address) { return emailsWhere("toemail", address).count(); }
    static std::string shown(const std::shared_ptr<platform::ui::ImageView>& view) {
        return view && view->image() ? view->image()->name() : "";
    }

    audiotest::ScratchDirectory dir;
    std::shared_ptr<testsupport::ScriptedReachability> reachability =
        std::make_shared<testsupport::ScriptedReachability>(kOnline);
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<VoiceView> view;
    std::shared_ptr<Banner> banner = std::make_shared<Banner>();
    int gradientShown = 0, gradientHidden = 0, pulses = 0;
    bool backgroundAnimating = false;
    testsupport::LogCapture log;
    size_t mark = 0;
};

TEST_F(VoiceViewTest, TheNibGivesEveryOutletAndTheFormStartsDisabled) {
    ASSERT_TRUE(view->mailContainer());
    ASSERT_TRUE(view->nameField());
    ASSERT_TRUE(view->emailField());
    ASSERT_TRUE(view->btPlay());
    ASSERT_TRUE(view->btSend());
    ASSERT_TRUE(view->holdSecondsTipView());
    EXPECT_TRUE(view->holdSecondsTipView()->isHidden());
    EXPECT_EQ(view->btSend()->limit(), 3.0);
    EXPECT_FALSE(view->btSend()->isEnabled());
    EXPECT_EQ(shown(view->btSend()->imageView()), "mail_send_disabled");
    EXPECT_TRUE(view->controller()->sendsUnderWay().empty());
    EXPECT_TRUE(view->wifiReachability());
    // Both fields carry the keyboard bar with its dismiss button at the right end.
    for (const auto& field : {view->nameField(), view->emailField()}) {
        auto bar = field->inputAccessoryView();
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->frame(), (platform::ui::Rect{0, 0, view->bounds().size.width, 59.5}));
        ASSERT_EQ(bar->subviews().size(), 1u);
        auto dismiss = std::dynamic_pointer_cast<platform::ui::Button>(bar->subviews()[0]);
        ASSERT_TRUE(dismiss);
        EXPECT_EQ(dismiss->frame(), (platform::ui::Rect{view->bounds().size.width - 69.5, 0, 69.5, 59.5}));
        EXPECT_EQ(dismiss->currentBackgroundImage()->name(), "keyboard-dismiss");
    }
}

TEST_F(VoiceViewTest, OnlyTheFormsControlsTakeTouches) {
    chooseAndRecord();
    EXPECT_EQ(view->hitTest({30, 20}, nullptr), view->nameField().get());
    EXPECT_EQ(view->hitTest({30, 60}, nullptr), view->emailField().get());
    // Beside the form and between its controls, touches fall through to the
    // walkie-talkie beneath.
    EXPECT_EQ(view->hitTest({315, 60}, nullptr), nullptr);
    EXPECT_EQ(view->hitTest({160, 20}, nullptr), nullptr);
}

TEST_F(VoiceViewTest, ARecordingIsProcessedPreviewedAndOpensTheForm) {
    view->onEmailChannelSelected();
    EXPECT_FALSE(view->voiceRecorded());
    EXPECT_FALSE(view->nameField()->isEnabled());
    EXPECT_EQ(shown(view->nameImgView()), "mail_text-field_disabled");
    audiotest::runVirtual(5.01);
    EXPECT_EQ(pulses, 1); // the idle hint while waiting

    view->onVoiceRecordingWillStart();
    view->onVoiceRecordingDidStart();
    EXPECT_EQ(gradientShown, 1);
    EXPECT_TRUE(backgroundAnimating);
    audiotest::runVirtual(5.01);
    EXPECT_EQ(pulses, 1); // no hint while recording

    view->onVoiceRecordingDidFinish();
    EXPECT_EQ(gradientHidden, 1);
    EXPECT_FALSE(backgroundAnimating);
    EXPECT_TRUE(view->voiceRecorded());
    EXPECT_TRUE(view->nameField()->isEnabled());
    EXPECT_TRUE(view->emailField()->isEnabled());
    EXPECT_EQ(shown(view->nameImgView()), "mail_text-field");
    EXPECT_EQ(shown(view->emailBgView()), "mail_text-field");
    ASSERT_TRUE(view->controller()->processedFile());
    EXPECT_EQ(*view->controller()->processedFile(), documents() + "/output-0-0.wav");
    // Same length and format as the recording (2 s at 8000 Hz), the voice
    // unchanged and 15 dB louder.
    const auto processed = audiotest::readWave(*view->controller()->processedFile());
    const auto recorded = audiotest::readWave(dir.file("recording.wav"));
    ASSERT_EQ(processed.size(), 16000u);
    EXPECT_NEAR(audiotest::rms(processed.data() + 4000, 8000) / audiotest::rms(recorded.data() + 4000, 8000),
                std::pow(10.0, 15.0 / 20), 0.2);
    // The preview plays at once; the button gives way until it has ended.
    ASSERT_TRUE(view->controller()->previewPlayer());
    EXPECT_TRUE(view->controller()->previewPlayer()->isPlaying());
    EXPECT_TRUE(view->btPlay()->isSelected());
    EXPECT_FALSE(view->btPlay()->isUserInteractionEnabled());
    EXPECT_FALSE(view->btSend()->isEnabled()); // nothing typed yet
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return !view->btPlay()->isSelected(); }, 4));
    EXPECT_TRUE(view->btPlay()->isUserInteractionEnabled());
}

TEST_F(VoiceViewTest, ASilentClipLeavesTheFormClosedAndTheHintRunning) {
    view->onEmailChannelSelected();
    view->onVoiceRecordingWillStart();
    view->onVoiceRecordingDidStart();
    view->onVoiceRecordingDidFinishAndClipWasSilent();
    EXPECT_EQ(gradientHidden, 1);
    EXPECT_FALSE(backgroundAnimating);
    EXPECT_FALSE(view->voiceRecorded());
    EXPECT_FALSE(view->nameField()->isEnabled());
    EXPECT_FALSE(view->controller()->previewPlayer());
    audiotest::runVirtual(5.01);
    EXPECT_EQ(pulses, 1);
}

TEST_F(VoiceViewTest, WithoutAProcessedFileThereIsNothingToPreviewAndThePlayButtonStaysUsable) {
    platform::FileManager::removeItem(dir.file("recording.wav"));
    chooseAndRecord();
    EXPECT_FALSE(view->controller()->processedFile());
    EXPECT_FALSE(view->controller()->previewPlayer());
    EXPECT_FALSE(view->btPlay()->isSelected());
    EXPECT_TRUE(view->btPlay()->isUserInteractionEnabled());
    EXPECT_TRUE(view->voiceRecorded());
}

TEST_F(VoiceViewTest, TheSendButtonNeedsARecordingANameAndAnAddress) {
    view->onEmailChannelSelected();
    fill("Anna", "parent@example.org");
    EXPECT_FALSE(view->btSend()->isEnabled()); // no recording yet
    chooseAndRecord();
    fill(" \t ", "parent@example.org");
    EXPECT_FALSE(view->btSend()->isEnabled());
    fill("  Anna ", "\tparent@example.org  ");
    EXPECT_TRUE(view->btSend()->isEnabled());
    EXPECT_EQ(shown(view->btSend()->imageView()), "mail_send");
    type(view->emailField(), "parent@example.museum");
    EXPECT_FALSE(view->btSend()->isEnabled());
    // A confirmed hold that reaches the view anyway sends nothing unchecked.
    view->touchEndedWithDuration(3.0);
    EXPECT_FALSE(view->controller()->currentSend());
    EXPECT_TRUE(view->controller()->sendsUnderWay().empty());
}

TEST_F(VoiceViewTest, ReturnMovesFromTheNameToTheAddressThenClosesTheKeyboard) {
    chooseAndRecord();
    auto name = view->nameField();
    auto email = view->emailField();
    ASSERT_TRUE(name->becomeFirstResponder());
    EXPECT_FALSE(view->shouldReturn(*name));
    EXPECT_TRUE(email->isEditing());
    EXPECT_FALSE(view->shouldReturn(*email));
    EXPECT_FALSE(email->isEditing());
    // The keyboard bar's button closes it too.
    ASSERT_TRUE(name->becomeFirstResponder());
    std::static_pointer_cast<platform::ui::Button>(name->inputAccessoryView()->subviews()[0])
        ->sendActionsForControlEvents(ControlEvent::TouchUpInside);
    EXPECT_FALSE(name->isEditing());
}

TEST_F(VoiceViewTest, AShortHoldShowsTheTipOnceForOneAndAHalfSeconds) {
    chooseAndRecord();
    fill("Anna", "short-hold@example.org");
    hold(2.9);
    EXPECT_TRUE(logged("not enough seconds to hold,skip it"));
    EXPECT_FALSE(view->holdSecondsTipView()->isHidden());
    audiotest::runVirtual(1.0);
    hold(0.2); // again while it shows: the 1.5 s are not restarted
    audiotest::runVirtual(0.2);
    EXPECT_FALSE(view->holdSecondsTipView()->isHidden());
    audiotest::runVirtual(0.15);
    EXPECT_TRUE(view->holdSecondsTipView()->isHidden()); // 1.5 s after it appeared
    EXPECT_FALSE(view->controller()->currentSend());
    EXPECT_EQ(emailsTo("short-hold@example.org"), 0u);
}

TEST_F(VoiceViewTest, AHoldOfThreeSecondsSendsTheProcessedMessageAndShowsSent) {
    chooseAndRecord();
    fill("  Anna ", " parent@example.org ");
    markLog();
    press();
    audiotest::runVirtual(3.0); // the limit sends, with the finger still down
    auto manager = view->controller()->currentSend();
    ASSERT_TRUE(manager);
    release(); // part of the same hold: no tip
    EXPECT_FALSE(logged("not enough seconds to hold,skip it"));
    EXPECT_TRUE(view->holdSecondsTipView()->isHidden());
    EXPECT_EQ(view->controller()->sendsUnderWay().size(), 1u);
    EXPECT_FALSE(view->controller()->previewPlayer()); // the preview stopped
    EXPECT_FALSE(view->btPlay()->isSelected());
    ASSERT_TRUE(view->sendingEmailAnim());
    ASSERT_TRUE(view->sentImage());
    EXPECT_EQ(view->sentImage()->frame().origin, VoiceView::kSentOrigin);
    EXPECT_TRUE(view->sendingEmailAnim()->image()->isAnimated());
    EXPECT_EQ(view->sendingEmailAnim()->image()->duration(), 2.0);
    EXPECT_EQ(view->mailContainer()->alpha(), 0); // fading out over 0.3 s
    EXPECT_EQ(view->sendingEmailAnim()->alpha(), 1);

    ASSERT_TRUE(screenstest::waitOnMainLoop([&] { return view->controller()->sendsUnderWay().empty(); }));
    EXPECT_TRUE(logged("success"));
    EXPECT_FALSE(view->controller()->currentSend());
    ASSERT_TRUE(view->sentImage());
    EXPECT_EQ(view->sentImage()->alpha(), 1);
    EXPECT_EQ(view->mailContainer()->alpha(), 0);

    // The stored object is the processed recording; the e-mail names it and
    // carries the name and address that were checked.
    const std::string identifier = manager->messageIdentifier();
    const platform::Value stored = servers().storage.object("zeblo", identifier + ".wav");
    ASSERT_TRUE(stored.isDictionary());
    EXPECT_EQ(stored["size"].integerValue(), int64_t(std::filesystem::file_size(*view->controller()->processedFile())));
    const platform::Value requests = emailsNaming(identifier);
    ASSERT_EQ(requests.count(), 1u);
    const platform::Value payload = requests.at(0)["json"]["payload"];
    EXPECT_EQ(payload["fromname"].stringOr(), "Anna");
    EXPECT_EQ(payload["toemail"].stringOr(), "parent@example.org");
    EXPECT_EQ(payload["voicemessageid"].stringOr(), identifier);
    const auto hits = servers().analytics->takeHits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].at("&ec").stringOr(), "walkie talkie voice mail");
    EXPECT_EQ(hits[0].at("&ea").stringOr(), "voice email sent");

    // The sending animation goes once it has faded; 2 s later the empty form
    // comes back with the send button off.
    audiotest::runVirtual(0.35);
    EXPECT_FALSE(view->sendingEmailAnim());
    audiotest::runVirtual(2.0);
    EXPECT_EQ(view->nameField()->text(), "");
    EXPECT_EQ(view->emailField()->text(), "");
    EXPECT_FALSE(view->btSend()->isEnabled());
    EXPECT_EQ(view->mailContainer()->alpha(), 1);
    EXPECT_EQ(view->sentImage()->alpha(), 0);
}

TEST_F(VoiceViewTest, AFailedSendBringsTheFormBackWithItsTextForAnotherTry) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool emailRequested;
    };
    const Case cases[] = {
        {"the web service refuses",
         [] {
             servers().webAPI.script(
                 R"([{"status": 200, "body": "{\"success\": false, \"error\": \"quota\"}"}])");
         },
         true},
        {"the upload is refused",
         [] {
             servers().storage.addFault(
                 R"({"operation": "PutObject", "action": "status", "status": 403, "body": true, "code": "AccessDenied", "count": 100})");
         },
         false},
    };
    chooseAndRecord();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        servers().resetStorage();
        c.arrange();
        fill("Anna", "parent@example.org");
        markLog();
        // The send starts as the hold reaches its three seconds, inside the
        // hold; a refused upload may end it before the hold returns, so the
        // row counts the e-mails asked for rather than reading the send.
        const size_t emailsBefore = emailsTo("parent@example.org");
        hold(3.0);
        ASSERT_TRUE(screenstest::waitOnMainLoop([&] { return view->controller()->sendsUnderWay().empty(); }));
        EXPECT_TRUE(logged("Your message can't be sent at this moment. Please try again later."));
        EXPECT_FALSE(logged("success"));
        EXPECT_EQ(emailsTo("parent@example.org") - emailsBefore, c.emailRequested ? 1u : 0u);
        audiotest::runVirtual(0.35);
        EXPECT_EQ(view->mailContainer()->alpha(), 1);
        EXPECT_FALSE(view->sendingEmailAnim());
        EXPECT_EQ(view->sentImage()->alpha(), 0);
        EXPECT_EQ(view->nameField()->text(), "Anna");
        EXPECT_EQ(view->emailField()->text(), "parent@example.org");
        EXPECT_TRUE(view->btSend()->isEnabled());
        EXPECT_TRUE(servers().analytics->takeHits().empty());
    }
}

TEST_F(VoiceViewTest, OfflineAHoldShowsTheNoInternetBannerAndSendsNothingUntilTheConnectionReturns) {
    reachability->set(kOffline);
    chooseAndRecord();
    fill("Anna", "offline@example.org");
    EXPECT_EQ(banner->alpha, 0); // no warning before a send is attempted
    markLog();
    hold(3.5);
    EXPECT_FALSE(view->controller()->currentSend());
    EXPECT_EQ(banner->image, "no-wifi-error");
    EXPECT_EQ(banner->alpha, 1);
    // The hold was long enough: no "hold longer" tip.
    EXPECT_TRUE(view->holdSecondsTipView()->isHidden());
    EXPECT_FALSE(logged("not enough seconds to hold,skip it"));

    announceNetwork(kOnline);
    audiotest::runVirtual(0.9);
    EXPECT_EQ(banner->alpha, 1);
    audiotest::runVirtual(0.2);
    EXPECT_EQ(banner->alpha, 0); // 1.0 s after the connection returned
    EXPECT_EQ(emailsTo("offline@example.org"), 0u);
}

TEST_F(VoiceViewTest, TheVolumeWarningFollowsTheOutputVolume) {
    platform::AudioSession::shared().setOutputVolume(0.19f);
    view->onEmailChannelSelected();
    EXPECT_TRUE(view->controller()->volumeTooLow());
    EXPECT_EQ(banner->image, "low-volume-error");
    EXPECT_EQ(banner->alpha, 1);
    auto announce = [](double volume) {
        platform::NotificationCenter::defaultCenter().post(
            VolumeManager::kVolumeDidChangeNotification, nullptr,
            platform::Value::makeDictionary({{VolumeManager::kVolumeKey, volume}}));
    };
    announce(0.2);
    EXPECT_FALSE(view->controller()->volumeTooLow()); // 0.2 exactly is loud enough
    EXPECT_EQ(banner->alpha, 0);
    announce(0.05);
    EXPECT_EQ(banner->alpha, 1);
    // Leaving the mode clears the banner and stops listening.
    view->reset();
    EXPECT_EQ(banner->alpha, 0);
    EXPECT_EQ(banner->image, "low-volume-error");
    const int calls = banner->alphaCalls;
    announce(0.01);
    EXPECT_EQ(banner->alphaCalls, calls);
}

TEST_F(VoiceViewTest, AResultAfterTheModeWasLeftOnlyForgetsItsSend) {
    chooseAndRecord();
    fill("Anna", "parent@example.org");
    hold(3.0);
    ASSERT_TRUE(view->controller()->currentSend());
    view->reset(); // the root screen changes mode
    EXPECT_FALSE(view->controller()->currentSend());
    EXPECT_FALSE(view->sendingEmailAnim());
    EXPECT_EQ(view->mailContainer()->alpha(), 1);
    markLog();
    ASSERT_TRUE(screenstest::waitOnMainLoop([&] { return view->controller()->sendsUnderWay().empty(); }));
    EXPECT_TRUE(logged("not same context of current, just remove it"));
    EXPECT_FALSE(logged("success"));
    EXPECT_FALSE(view->sentImage());
    EXPECT_EQ(view->mailContainer()->alpha(), 1);
    // The message itself still went out.
    EXPECT_TRUE(servers().analytics->takeHits().empty());
}

TEST_F(VoiceViewTest, AnOlderSendsResultNeverDisturbsTheNewerSend) {
    // The storage server holds each upload at a gate of its own; the test
    // opens them in each order, so both sends are under way together
    // however long anything takes.
    struct Case {
        const char* name;
        bool newerFirst;
    };
    const Case cases[] = {{"the newer result first", true}, {"the older result first", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        servers().resetStorage();
        servers().storage.addFault(R"({"operation": "PutObject", "action": "hold", "gate": "older", "count": 1})");
        servers().storage.addFault(R"({"operation": "PutObject", "action": "hold", "gate": "newer", "count": 1})");
        servers().analytics->takeHits();
        chooseAndRecord();
        fill("Anna", "parent@example.org");
        hold(3.0);
        auto first = view->controller()->currentSend();
        ASSERT_TRUE(first);
        audiotest::runVirtual(0.5); // the form has faded out for the sending animation
        // The first upload waits at its gate before the second one starts.
        ASSERT_TRUE(screenstest::waitOnMainLoop([&] { return servers().storage.heldAt("older") == 1; }));
        // The mode left and chosen again, and a new message, before the first has ended.
        view->reset();
        audiotest::runVirtual(0.3); // the form takes touches once its fade has run out
        chooseAndRecord();
        fill("Ben", "other@example.org");
        hold(3.0);
        auto second = view->controller()->currentSend();
        ASSERT_TRUE(second && first != second);
        ASSERT_EQ(view->controller()->sendsUnderWay().size(), 2u);
        ASSERT_TRUE(screenstest::waitOnMainLoop([&] { return servers().storage.heldAt("newer") == 1; }));

        // Whichever result comes first, the screen shows the second send:
        // its animation while it runs, then its "sent" picture over a hidden form.
        servers().storage.openGate(c.newerFirst ? "newer" : "older");
        ASSERT_TRUE(screenstest::waitOnMainLoop([&] { return view->controller()->sendsUnderWay().size() == 1; }));
        EXPECT_EQ(view->controller()->sendsUnderWay().front(), c.newerFirst ? first : second);
        if (!c.newerFirst) {
            ASSERT_TRUE(view->sendingEmailAnim());
            EXPECT_EQ(view->sendingEmailAnim()->alpha(), 1);
        }
        EXPECT_EQ(view->mailContainer()->alpha(), 0);
        servers().storage.openGate(c.newerFirst ? "older" : "newer");
        ASSERT_TRUE(screenstest::waitOnMainLoop([&] { return view->controller()->sendsUnderWay().empty(); }));
        EXPECT_EQ(view->mailContainer()->alpha(), 0);
        ASSERT_TRUE(view->sentImage());
        EXPECT_EQ(view->sentImage()->alpha(), 1);
        EXPECT_EQ(servers().analytics->takeHits().size(), 1u); // only the current send reports
        // The empty form is back once the fade (0.3 s), the "sent" picture
        // (2 s) and the form's return (0.2 s) have run out: only then does it
        // take the next case's touches.
        audiotest::runVirtual(2.6);
        EXPECT_EQ(view->mailContainer()->alpha(), 1);
    }
}

TEST_F(VoiceViewTest, AMessageRecordedWithTheTalkButtonIsProcessedAndPreviewed) {
    const std::string mic = dir.file("mic.wav");
    audiotest::writeWave(mic, 44100, audiotest::sine(44100, 6, 440, 0.1));
    platform::AudioSystem::configure(platform::AudioConfiguration::simulated(mic, {}));
    auto host = std::make_shared<VoiceModeHost>(view);
    auto walkie = screens::WalkieTalkieView::create();
    walkie->setAudioRecordingPath(dir.file("recording.wav"));
    walkie->setObserver(host);
    walkie->loadFace();
    walkie->channelButtons()[screens::WalkieTalkieView::kModeVoiceMessage]->sendActionsForControlEvents(
        ControlEvent::TouchDown);
    ASSERT_TRUE(audiotest::runVirtualUntil(
        [&] { return walkie->walkieTalkieMode() == screens::WalkieTalkieView::kModeVoiceMessage; }, 2));
    EXPECT_FALSE(view->voiceRecorded());

    // The talk button: the permission answer comes from the audio session's
    // own thread, then the talk sound, then the recording.
    walkie->speakButton()->sendActionsForControlEvents(ControlEvent::TouchDown);
    audiotest::deliverSessionAnswersUntil([] {
        return platform::AudioPlayer::playingCount() > 0 || !platform::ui::AlertView::visibleAlerts().empty();
    });
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return backgroundAnimating; }, 2));
    EXPECT_EQ(gradientShown, 1);
    audiotest::runVirtual(1.5);
    walkie->speakButton()->sendActionsForControlEvents(ControlEvent::TouchUpInside);
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return view->voiceRecorded(); }, 3));

    // The low-rate recording went through the bridge and is playing back.
    ASSERT_TRUE(view->controller()->processedFile());
    EXPECT_EQ(audiotest::soxi("-r", *view->controller()->processedFile()), "8000");
    EXPECT_EQ(audiotest::readWave(*view->controller()->processedFile()).size(),
              audiotest::readWave(dir.file("recording.wav")).size());
    ASSERT_TRUE(view->controller()->previewPlayer());
    EXPECT_TRUE(view->controller()->previewPlayer()->isPlaying());
    EXPECT_TRUE(view->nameField()->isEnabled());
    walkie->audioEngine()->stopAll();
}

} // namespace
