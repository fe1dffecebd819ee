// The voice-message mode without a window: the controller between services
// the test answers itself (the voice effect, the players on the simulated
// speaker, sends it ends when it chooses, the volume, the internet) and a
// presenter that writes down what the screen would draw, on the virtual
// clock. Every delay is checked one nanosecond before and at its end, every
// threshold one under, at and one over.
#include "platform_audio/AudioTestSupport.h"
#include "support/LogCapture.h"

#include "app/session/VoiceMessageController.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/AudioSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using session::VoiceMessageController;
using session::VoiceMessagePresenter;
using audiotest::runVirtual;

namespace {

// A step this small puts a wait or hold just under its bound, and one more step lands on it.
// Doubles near 3 lie about 4e-16 apart, so adding or taking 1e-9 is not lost in rounding.
constexpr double kNanosecondOfVoice = 1e-9;
constexpr double kHold = VoiceMessageController::kHoldSeconds;

// A send the test ends itself.
class HeldSend : public session::VoiceMailSend {
public:
    // Keeps the callback instead of answering, so the send stays under way until the test calls
    // end(). The three strings are stored in the order name, address, file, which the tests
    // compare as one list.
    void send(const std::string& name, const std::string& address, const std::string& file,
              std::function<void(bool)> done) override {
        sent = {name, address, file};
        done_ = std::move(done);
    }
    std::string messageIdentifier() const override { return "message"; }
    void end(bool success) {
        // The callback moves to a local first, so it outlives whatever the controller does to this
        // send while it runs. A send() must have come before, as calling an empty std::function
        // throws std::bad_function_call.
        auto done = std::move(done_);
        done(success);
    }
    std::vector<std::string> sent;

private:
    std::function<void(bool)> done_;
};

// What the screen would draw.
class VoiceScreen : public VoiceMessagePresenter {
public:
    void showFormEnabled(bool enabled) override { formEnabled = enabled; }
    void showSendEnabled(bool enabled) override { sendEnabled = enabled; }
    void showFormReset() override { drawn.push_back("reset"); }
    void showFormCleared() override { drawn.push_back("cleared"); }
    void showPreviewPlaying(bool playing) override { previewPlaying = playing; }
    void showHoldTip(bool shown) override { tip = shown; }
    void showSending() override { drawn.push_back("sending"); }
    void showSent() override { drawn.push_back("sent"); }
    void showSendFailed() override { drawn.push_back("failed"); }
    void showFormBack() override { drawn.push_back("back"); }
    void showBanner(Banner banner) override {
        // Whatever is neither kNone nor kNoInternet is written down as "low-volume", so a new
        // Banner value needs its own branch here or the tests will mistake it for the volume
        // warning.
        banners.push_back(banner == Banner::kNone ? "none" : banner == Banner::kNoInternet ? "no-internet" : "low-volume");
    }

    // The flags hold just the last state drawn and start false, so an expected true proves that a
    // call came, while an expected false also holds if none did.
    bool formEnabled = false, sendEnabled = false, previewPlaying = false, tip = false;
    // These two keep every entry in order until a test clears them, which is how a test sees that
    // something was drawn twice, too early or in the wrong order.
    std::vector<std::string> drawn, banners;
};

using Strings = std::vector<std::string>;

// Builds a new controller for each test, with services that are lambdas over the fixture's own
// members. A test steers the controller by changing those members and by ending the sends it finds
// in `sends`, and reads the outcome from the screen, the counters and the log.
class VoiceMessageControllerTest : public audiotest::VirtualClockTest {
protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
        // The preview opens this file with a real player, so it has to exist as a wave. The raw
        // recording is just a path here: the fixture writes no file for it.
        audiotest::writeWave(processed, 8000, audiotest::sine(8000, 1, 440, 0.2));
        VoiceMessageController::Services services;
        services.processRecording = [this](const std::string& recording) -> std::optional<std::string> {
            processedFrom.push_back(recording);
            // Read at the moment of the call, as are `volume` and `online` below, because the
            // lambdas capture `this`. A test can therefore change the answer after the controller
            // has been created.
            if (processingFails)
                return std::nullopt;
            return processed;
        };
        services.openPlayer = [](const std::string& file) { return platform::AudioPlayer::fromFile(file); };
        services.newSend = [this] {
            // The fixture shares ownership of each send, so a test can still end one that the
            // controller has already dropped as its current send.
            sends.push_back(std::make_shared<HeldSend>());
            return sends.back();
        };
        services.currentVolume = [this] { return volume; };
        services.internetReachable = [this] { return online; };
        services.startWatching = [this](std::function<void()> network, std::function<void(float)> volumeChange) {
            // Counts starts minus stops: 1 while a mode is chosen and 0 after a reset. A second
            // start without a stop would show as 2.
            ++watchers;
            networkChanged = std::move(network);
            volumeChanged = std::move(volumeChange);
        };
        services.stopWatching = [this] {
            --watchers;
            // Once the watching stops, the saved callbacks are empty and calling them would throw,
            // so a test has to report a change before it resets the controller.
            networkChanged = nullptr;
            volumeChanged = nullptr;
        };
        services.messageSent = [this] { ++messagesSent; };
        controller = VoiceMessageController::create(services);
        controller->setPresenter(screen);
    }
    void TearDown() override {
        // The controller goes first, while the audio system and the virtual clock it works with
        // are still in place. The rest is undone in the reverse order of SetUp.
        controller.reset();
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
        VirtualClockTest::TearDown();
    }

    // The mode chosen and a recording that was not silent.
    void chooseAndRecord() {
        controller->modeChosen();
        record();
    }
    void record() {
        // The three reports come in the order of a real recording, with no virtual time between
        // them. The processing and the opening of the form have happened by the time this returns.
        controller->recordingWillStart();
        controller->recordingDidStart();
        controller->recordingDidFinish(recording);
    }
    // A confirmed hold and its release.
    void holdToSend() {
        controller->holdEnded(kHold);
        // The release is reported as a hold of zero seconds. After a confirmed hold it must not
        // count as a short one, or the tip would show after every send.
        controller->holdEnded(0);
    }

    // Must stay above the two paths: members are initialised in the order of their declaration,
    // and both paths call dir.file().
    audiotest::ScratchDirectory dir;
    const std::string recording = dir.file("recording.wav");
    const std::string processed = dir.file("processed.wav");
    bool processingFails = false, online = true;
    float volume = 1.0f;
    int watchers = 0, messagesSent = 0;
    std::vector<std::string> processedFrom;
    std::vector<std::shared_ptr<HeldSend>> sends;
    std::function<void()> networkChanged;
    std::function<void(float)> volumeChanged;
    std::shared_ptr<VoiceScreen> screen = std::make_shared<VoiceScreen>();
    std::shared_ptr<VoiceMessageController> controller;
    testsupport::LogCapture log;
};

TEST(VoiceMessageAddressTest, TheAddressCheck) {
    struct Case {
        const char* address;
        bool valid;
    };
    const Case cases[] = {
        {"parent@example.org", true},
        {"a.b_c%d+e-f@mail.example.co", true},
        {"x@a-b.info", true},
        {"X@EXAMPLE.COM", true},
        {"parent@example.o", false},      // one letter at the end
        {"parent@example.museum", false}, // more than four
        {"parent@localhost", false},      // no dotted domain
        {"parent@.org", false},           // empty label
        {"parent@example..org", false},
        {"parent@example.or1", false},
        {"@example.org", false},
        {"parent example@example.org", false},
        {"parent@exa_mple.org", false},
        {"parent@@example.org", false},
        {" parent@example.org", false}, // the form trims before it asks
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VoiceMessageController::validEmail(c.address), c.valid) << c.address;
    // Long hostile texts are answered at once, and undeliverable lengths refused.
    const std::string labels = [] {
        std::string out;
        for (int i = 0; i < 2000; ++i)
            out += "a.";
        return out;
    }();
    // 2 + 4000 + 3 = 4005 bytes whose labels and ending are all well formed, so the length alone
    // refuses it. The next one also ends in a digit, the kind of near match on which a
    // backtracking pattern can take extremely long.
    EXPECT_FALSE(VoiceMessageController::validEmail("p@" + labels + "org"));
    EXPECT_FALSE(VoiceMessageController::validEmail("p@" + labels + "1"));
    // The domain part adds 6 bytes, so this address has 256 and is refused, while the next has 248
    // + 6 = 254 and passes.
    EXPECT_FALSE(VoiceMessageController::validEmail(std::string(250, 'p') + "@e.org"));
    EXPECT_TRUE(VoiceMessageController::validEmail(std::string(248, 'p') + "@e.org"));
}

TEST_F(VoiceMessageControllerTest, ARecordingIsProcessedOpensTheFormAndIsPreviewed) {
    controller->modeChosen();
    EXPECT_FALSE(screen->formEnabled);
    EXPECT_EQ(watchers, 1);
    record();
    EXPECT_EQ(processedFrom, (Strings{recording}));
    EXPECT_TRUE(controller->voiceRecorded());
    EXPECT_TRUE(screen->formEnabled);
    EXPECT_EQ(controller->processedFile(), processed);

    controller->playPreview();
    ASSERT_TRUE(controller->previewPlayer());
    EXPECT_TRUE(controller->previewPlayer()->isPlaying());
    EXPECT_TRUE(screen->previewPlaying);
    // The preview ends by itself when the file has played out, and the screen has to hear of it
    // without any further call from the test.
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return !screen->previewPlaying; }, 3));

    // Without a processed file there is nothing to preview: the button stays usable.
    processingFails = true;
    // The failed processing has to forget the earlier result too. Otherwise processedFile() would
    // still name the first file and the preview would play an old voice for the new recording.
    record();
    EXPECT_TRUE(controller->voiceRecorded());
    EXPECT_FALSE(controller->processedFile());
    controller->playPreview();
    EXPECT_FALSE(controller->previewPlayer());
    EXPECT_FALSE(screen->previewPlaying);
}

TEST_F(VoiceMessageControllerTest, TheSendNeedsARecordingANameAndAnAddress) {
    struct Row {
        const char* name;
        bool recorded;
        const char* typedName;
        const char* typedAddress;
        bool enabled;
    };
    // Each of the first three rows lacks exactly one of the needed parts, so a refusal can be
    // traced to that part. The last row has all of them, with blanks around both texts.
    const Row rows[] = {
        {"no recording yet", false, "Anna", "parent@example.org", false},
        {"a name of blanks", true, " \t ", "parent@example.org", false},
        {"an address of no accepted form", true, "Anna", "parent@example.museum", false},
        {"both trimmed", true, "  Anna ", "\tparent@example.org  ", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        controller->modeChosen();
        if (row.recorded)
            record();
        controller->formChanged(row.typedName, row.typedAddress);
        EXPECT_EQ(screen->sendEnabled, row.enabled);
        EXPECT_EQ(controller->isSendEnabled(), row.enabled);
        // A confirmed hold that arrives anyway sends nothing unchecked.
        holdToSend();
        EXPECT_EQ(sends.size(), row.enabled ? 1u : 0u);
        if (row.enabled) {
            // What was checked is what is sent: trimmed, with the processed file.
            EXPECT_EQ(sends.back()->sent, (Strings{"Anna", "parent@example.org", processed}));
            // The send is ended before it is forgotten, so none is left under way for a later row.
            // Clearing the list keeps the expected count at 0 or 1 in each row.
            sends.back()->end(true);
            sends.clear();
        }
        controller->reset();
    }
}

TEST_F(VoiceMessageControllerTest, WithoutAProcessedFileTheRecordingItselfIsSent) {
    processingFails = true;
    chooseAndRecord();
    controller->formChanged("Anna", "parent@example.org");
    holdToSend();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0]->sent, (Strings{"Anna", "parent@example.org", recording}));
}

TEST_F(VoiceMessageControllerTest, OneSendAtATime) {
    chooseAndRecord();
    controller->formChanged("Anna", "one-at-a-time@example.org");
    controller->holdEnded(kHold);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(controller->currentSend(), sends[0]);
    // Another confirmed hold while the first is under way (the form is faded
    // out, but a hold can still arrive) starts nothing.
    controller->holdEnded(0);
    controller->holdEnded(kHold);
    EXPECT_EQ(sends.size(), 1u);
    EXPECT_EQ(controller->sendsUnderWay().size(), 1u);
    // "reset" comes from choosing the mode and "sending" from the first hold. A second "sending"
    // would mean that the repeated hold had been taken up.
    EXPECT_EQ(screen->drawn, (Strings{"reset", "sending"}));
    // Once it failed, the form is there again for the next try.
    sends[0]->end(false);
    EXPECT_TRUE(controller->sendsUnderWay().empty());
    controller->holdEnded(0);
    controller->holdEnded(kHold);
    EXPECT_EQ(sends.size(), 2u);
}

TEST_F(VoiceMessageControllerTest, AHoldSendsFromThreeSecondsAShorterOneShowsTheTipForOneAndAHalf) {
    struct Row {
        double seconds;
        bool sends;
    };
    for (const Row& row : {Row{kHold - kNanosecondOfVoice, false}, Row{kHold, true}, Row{kHold + kNanosecondOfVoice, true}}) {
        SCOPED_TRACE(row.seconds);
        chooseAndRecord();
        controller->formChanged("Anna", "parent@example.org");
        // The log gathers over the whole test, so without this the line from the first, too short
        // hold would still be found in the rows that send.
        log.clear();
        controller->holdEnded(row.seconds);
        EXPECT_EQ(sends.size(), row.sends ? 1u : 0u);
        EXPECT_EQ(screen->tip, !row.sends);
        EXPECT_EQ(log.contains("not enough seconds to hold,skip it"), !row.sends);
        controller->holdEnded(0);
        if (row.sends) {
            EXPECT_FALSE(screen->tip) << "the release after a confirmed hold is no short hold";
        }
        runVirtual(VoiceMessageController::kTipSeconds);
        EXPECT_FALSE(screen->tip);
        for (const auto& send : sends)
            send->end(true);
        sends.clear();
        controller->reset();
    }
    // A second short hold while the tip shows does not restart its 1.5 seconds.
    chooseAndRecord();
    // The tip appears at 0 and is due to go at 1.5 seconds. The second short hold comes at 1.0, so
    // a restarted tip would last until 2.5. The next wait, 1.5 - 1.0 less a nanosecond, stops just
    // before the first end.
    controller->holdEnded(2.9);
    runVirtual(1.0);
    controller->holdEnded(0.2);
    runVirtual(VoiceMessageController::kTipSeconds - 1.0 - kNanosecondOfVoice);
    EXPECT_TRUE(screen->tip);
    runVirtual(kNanosecondOfVoice);
    EXPECT_FALSE(screen->tip);
}

TEST_F(VoiceMessageControllerTest, ASentMessageCountsOnceAndTheEmptyFormReturnsAfterTheSentPicture) {
    chooseAndRecord();
    controller->formChanged("Anna", "parent@example.org");
    controller->playPreview();
    holdToSend();
    EXPECT_FALSE(controller->previewPlayer()) << "the preview stops for the send";
    EXPECT_FALSE(screen->previewPlaying);
    screen->drawn.clear();
    sends[0]->end(true);
    EXPECT_EQ(messagesSent, 1);
    EXPECT_TRUE(log.contains("success"));
    EXPECT_EQ(screen->drawn, (Strings{"sent"}));
    EXPECT_FALSE(controller->currentSend());
    // The fade and the picture's own time run one after the other, so the form returns after their
    // sum. Until then the texts are kept and the send button stays enabled.
    runVirtual(VoiceMessageController::kSentFadeSeconds + VoiceMessageController::kSentSeconds - kNanosecondOfVoice);
    EXPECT_EQ(screen->drawn, (Strings{"sent"}));
    EXPECT_TRUE(screen->sendEnabled);
    runVirtual(kNanosecondOfVoice);
    // The form is emptied before it comes back, so the old texts are never seen in it.
    EXPECT_EQ(screen->drawn, (Strings{"sent", "cleared", "back"}));
    EXPECT_FALSE(screen->sendEnabled);
    EXPECT_FALSE(controller->isSendEnabled()) << "the texts went with the form";
}

TEST_F(VoiceMessageControllerTest, AFailedSendBringsTheFormBackWithItsTextForAnotherTry) {
    chooseAndRecord();
    controller->formChanged("Anna", "parent@example.org");
    holdToSend();
    screen->drawn.clear();
    sends[0]->end(false);
    EXPECT_TRUE(log.contains("Your message can't be sent at this moment. Please try again later."));
    EXPECT_EQ(screen->drawn, (Strings{"failed"}));
    EXPECT_EQ(messagesSent, 0);
    // A failure starts no timed clearing: after three more seconds nothing further is drawn, and
    // the typed texts still allow a send.
    runVirtual(3.0);
    EXPECT_EQ(screen->drawn, (Strings{"failed"}));
    EXPECT_TRUE(controller->isSendEnabled());
}

TEST_F(VoiceMessageControllerTest, AResultAfterTheModeWasLeftOnlyForgetsItsSend) {
    for (const bool success : {true, false}) {
        SCOPED_TRACE(success);
        chooseAndRecord();
        controller->formChanged("Anna", "parent@example.org");
        holdToSend();
        controller->reset();
        // Leaving the mode drops the current send but does not end it. It stays in sendsUnderWay()
        // until its result arrives, and that result is then neither drawn nor counted, even when
        // it is a success.
        EXPECT_FALSE(controller->currentSend());
        EXPECT_EQ(controller->sendsUnderWay().size(), 1u);
        screen->drawn.clear();
        sends.back()->end(success);
        EXPECT_TRUE(controller->sendsUnderWay().empty());
        EXPECT_TRUE(log.contains("not same context of current, just remove it"));
        EXPECT_TRUE(screen->drawn.empty());
        EXPECT_EQ(messagesSent, 0);
    }
}

TEST_F(VoiceMessageControllerTest, AnOlderSendsResultNeverDisturbsTheNewerSend) {
    for (const bool newerFirst : {true, false}) {
        SCOPED_TRACE(newerFirst);
        sends.clear();
        messagesSent = 0;
        chooseAndRecord();
        controller->formChanged("Anna", "parent@example.org");
        holdToSend();
        // The mode left and chosen again, and a new message, before the first has ended.
        controller->reset();
        chooseAndRecord();
        controller->formChanged("Ben", "other@example.org");
        holdToSend();
        ASSERT_EQ(sends.size(), 2u);
        ASSERT_EQ(controller->sendsUnderWay().size(), 2u);
        screen->drawn.clear();
        // sends[0] is the older one. If the newer ends first, the older result arrives when no
        // send is current; if the older ends first, it arrives while the newer one is current.
        // Both orders must draw "sent" once and count one message.
        sends[newerFirst ? 1 : 0]->end(true);
        sends[newerFirst ? 0 : 1]->end(true);
        EXPECT_EQ(screen->drawn, (Strings{"sent"})) << "only the newer send shows its result";
        EXPECT_EQ(messagesSent, 1);
        EXPECT_TRUE(controller->sendsUnderWay().empty());
        controller->reset();
    }
}

TEST_F(VoiceMessageControllerTest, TheSentPictureDoesNotClearAFormTakenOverByANewRecording) {
    chooseAndRecord();
    controller->formChanged("Anna", "parent@example.org");
    holdToSend();
    sends[0]->end(true);
    // A new message is recorded and typed while "sent" shows.
    record();
    controller->formChanged("Ben", "other@example.org");
    screen->drawn.clear();
    // Runs 0.2 seconds past the moment when the form would have been cleared. The new recording
    // has to cancel that clearing, or the texts typed for the second message would be lost.
    runVirtual(VoiceMessageController::kSentFadeSeconds + VoiceMessageController::kSentSeconds + 0.2);
    EXPECT_TRUE(screen->drawn.empty());
    EXPECT_TRUE(screen->sendEnabled);
}

TEST_F(VoiceMessageControllerTest, OfflineAHoldWarnsOfTheInternetAndSendsNothingUntilItReturns) {
    online = false;
    chooseAndRecord();
    controller->formChanged("Anna", "offline@example.org");
    EXPECT_EQ(screen->banners.back(), "none") << "no warning before a send is attempted";
    holdToSend();
    EXPECT_TRUE(sends.empty());
    EXPECT_EQ(screen->banners.back(), "no-internet");
    EXPECT_FALSE(screen->tip) << "the hold was long enough";

    online = true;
    // The report of a change does not touch the banner at once; the warning stays until the delay
    // has run out.
    networkChanged();
    runVirtual(VoiceMessageController::kReachabilityDelay - kNanosecondOfVoice);
    EXPECT_EQ(screen->banners.back(), "no-internet");
    runVirtual(kNanosecondOfVoice);
    EXPECT_EQ(screen->banners.back(), "none");
    EXPECT_TRUE(sends.empty()) << "a returning connection sends nothing by itself";

    // A change heard just before the mode was left leaves the banner alone.
    networkChanged();
    controller->reset();
    screen->banners.clear();
    runVirtual(VoiceMessageController::kReachabilityDelay + 0.2);
    EXPECT_TRUE(screen->banners.empty());
    EXPECT_EQ(watchers, 0);
}

TEST_F(VoiceMessageControllerTest, TheVolumeWarningFollowsTheOutputVolume) {
    constexpr float kLow = VoiceMessageController::kLowVolume;
    // std::nextafter gives the neighbouring float on each side of the limit, so no value between
    // them goes untested. The warning belongs to volumes strictly below kLowVolume; the limit
    // itself is loud enough.
    const float under = std::nextafter(kLow, 0.0f);
    const float over = std::nextafter(kLow, 1.0f);
    for (const auto& [chosenAt, banner] : {std::pair{under, "low-volume"}, {kLow, "none"}, {over, "none"}}) {
        SCOPED_TRACE(chosenAt);
        volume = chosenAt;
        controller->modeChosen();
        EXPECT_EQ(screen->banners.back(), banner);
        EXPECT_EQ(controller->volumeTooLow(), chosenAt < kLow);
        controller->reset();
    }
    controller->modeChosen();
    for (const auto& [changed, banner] : {std::pair{under, "low-volume"}, {kLow, "none"}, {over, "none"}}) {
        // `volume` still holds the last value of the loop above, which is over the limit. The
        // warning for `under` therefore shows that the controller goes by the reported value and
        // does not ask for the volume again.
        volumeChanged(changed);
        EXPECT_EQ(screen->banners.back(), banner);
    }
    // The missing internet after a send attempt comes first.
    online = false;
    volumeChanged(under);
    // Even a hold too short to send, with nothing recorded or typed, counts as an attempt for this
    // warning. The volume is still too low at this point, so the banner shows which of the two
    // wins.
    controller->holdEnded(1.0);
    EXPECT_EQ(screen->banners.back(), "no-internet");
}

} // namespace
