// The talk-to-me mode without a window: the controller between services the
// test answers itself (which clips exist, players on the simulated speaker,
// the voice effect, the pitched replay, chance, the volume, the statistics)
// and a presenter that writes down what the screen would draw, on the virtual
// clock. The replay's end is checked one nanosecond before and at its time,
// the volume's threshold one under, at and one over.
#include "platform_audio/AudioTestSupport.h"
#include "support/LogCapture.h"

#include "app/session/CharacterModeController.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/AudioSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

using session::CharacterModeController;
using session::CharacterModePresenter;
using audiotest::runVirtual;

namespace {

constexpr double kNanosecondOfReplay = 1e-9;
using CharacterMode = CharacterModeController::Mode;
using Strings = std::vector<std::string>;

// What the screen would draw.
class CharacterScreen : public CharacterModePresenter {
public:
    void showMode(int mode) override { drawn.push_back("mode " + std::to_string(mode)); }
    void showPose(Pose pose) override { drawn.push_back(pose == Pose::kInviting ? "inviting" : "waiting"); }
    void showLowVolume(bool tooLow) override { warnings.push_back(tooLow); }
    void showStopped() override { drawn.push_back("stopped"); }

    Strings drawn;
    std::vector<bool> warnings;
};

class CharacterModeControllerTest : public audiotest::VirtualClockTest {
protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
        audiotest::writeWave(clip, 8000, audiotest::sine(8000, kClipSeconds, 440, 0.2));
        CharacterModeController::Services services;
        services.clipExists = [this](const std::string& name) {
            asked.push_back(name);
            return shipped.count(name) > 0;
        };
        services.openPlayer = [this](const std::string& name) {
            opened.push_back(name);
            return platform::AudioPlayer::fromFile(clip);
        };
        services.processRecording = [this](const std::string& recording, int semitones, int wetness,
                                           int gain) -> std::optional<std::string> {
            processed.push_back(recording + " " + std::to_string(semitones) + " " + std::to_string(wetness) + " " +
                                std::to_string(gain));
            if (effectFails)
                return std::nullopt;
            return "processed.wav";
        };
        services.startReplay = [this](const std::string& file, int semitones, float start) {
            replays.push_back(file + " +" + std::to_string(semitones) + " from " + std::to_string(start));
        };
        services.stopReplay = [this] { ++replaysStopped; };
        services.random = [this] { return random; };
        services.currentVolume = [this] { return volume; };
        services.startWatchingVolume = [this](std::function<void(float)> changed) {
            ++watchers;
            volumeChanged = std::move(changed);
        };
        services.stopWatchingVolume = [this] {
            --watchers;
            volumeChanged = nullptr;
        };
        services.characterPlayed = [this](unsigned type) { played.push_back(type); };
        controller = CharacterModeController::create(services);
        controller->setPresenter(screen);
    }
    void TearDown() override {
        controller.reset();
        VirtualClockTest::TearDown();
    }

    // The character chosen, then a talk that was not silent.
    void chooseAndTalk(unsigned type, float start, float length) {
        controller->characterChosen(type);
        controller->talkWillStart();
        controller->talkStarted(type);
        controller->talkEnded(type, "recording.wav", start, length);
    }

    static constexpr double kClipSeconds = 0.5;
    audiotest::ScratchDirectory dir;
    const std::string clip = dir.file("clip.wav");
    std::set<std::string> shipped;
    Strings asked, opened, processed, replays;
    bool effectFails = false;
    int replaysStopped = 0, watchers = 0;
    uint32_t random = 0;
    float volume = 1.0f;
    std::function<void(float)> volumeChanged;
    std::vector<unsigned> played;
    std::shared_ptr<CharacterScreen> screen = std::make_shared<CharacterScreen>();
    std::shared_ptr<CharacterModeController> controller;
    testsupport::LogCapture log;
};

} // namespace

// Each character: the talk is counted, the recording goes through the
// effect and is replayed at the character's pitch from its first loud
// moment; its length and half a second later (not a nanosecond sooner) the
// replay stops and the character answers with the gibberish clip chance
// picks, then waits again once the clip is over.
TEST_F(CharacterModeControllerTest, ATalkIsReplayedAtTheCharactersPitchUntilItsEndThenAnswered) {
    const struct {
        unsigned type;
        uint32_t random;
        const char* replay;
        const char* answer;
    } characters[] = {
        {0, 7, "processed.wav +6 from 0.500000", "boy_gibberish_03.mp3"},
        {1, 4, "processed.wav +11 from 0.500000", "female_gibberish_05.mp3"},
    };
    for (const auto& c : characters) {
        SCOPED_TRACE(c.type);
        random = c.random;
        replays.clear();
        opened.clear();
        played.clear();
        screen->drawn.clear();
        chooseAndTalk(c.type, 0.5f, 2.0f);
        EXPECT_EQ(played, std::vector<unsigned>{c.type});
        EXPECT_EQ(processed.back(), "recording.wav 0 100 15");
        EXPECT_EQ(replays, Strings{c.replay});
        EXPECT_EQ(controller->mode(), CharacterMode::kModeRepeating);
        EXPECT_TRUE(controller->replaying());
        ASSERT_GE(screen->drawn.size(), 3u);
        EXPECT_EQ(Strings(screen->drawn.end() - 3, screen->drawn.end()), (Strings{"mode 1", "mode 2", "mode 3"}));

        const int stopped = replaysStopped;
        runVirtual(2.0 + CharacterModeController::kReplayTailSeconds - kNanosecondOfReplay);
        EXPECT_EQ(controller->mode(), CharacterMode::kModeRepeating);
        EXPECT_TRUE(controller->replayEndPending());
        runVirtual(kNanosecondOfReplay);
        EXPECT_EQ(controller->mode(), CharacterMode::kModeReplying);
        EXPECT_FALSE(controller->replaying());
        EXPECT_EQ(replaysStopped, stopped + 1);
        EXPECT_EQ(opened, Strings{c.answer});
        ASSERT_TRUE(controller->replyPlayer());
        EXPECT_TRUE(controller->replyPlayer()->isPlaying());

        ASSERT_TRUE(audiotest::runVirtualUntil([&] { return controller->mode() == CharacterMode::kModeWaiting; },
                                               kClipSeconds + 1));
        EXPECT_EQ(screen->drawn.back(), "mode 1");
        controller->reset();
    }
}

// The engine's times as the replay uses them: a moment before the clip or
// unknown starts it from its beginning, an unknown length ends it after its tail.
TEST_F(CharacterModeControllerTest, UnusableTimesReplayFromTheStartForTheTailAlone) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float start, length;
        const char* replay;
        double endsAfter;
    } rows[] = {
        {-1.0f, 1.0f, "processed.wav +6 from 0.000000", 1.5},
        {nan, nan, "processed.wav +6 from 0.000000", 0.5},
        {0.25f, -3.0f, "processed.wav +6 from 0.250000", 0.5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.replay + std::to_string(row.endsAfter));
        replays.clear();
        chooseAndTalk(0, row.start, row.length);
        EXPECT_EQ(replays, Strings{row.replay});
        runVirtual(row.endsAfter - kNanosecondOfReplay);
        EXPECT_EQ(controller->mode(), CharacterMode::kModeRepeating);
        runVirtual(kNanosecondOfReplay);
        EXPECT_EQ(controller->mode(), CharacterMode::kModeReplying);
        controller->reset();
    }
}

// Without a processed recording there is nothing to replay, but the
// character still answers at the end; without a reply clip it waits again at
// once instead of miming one for ever.
TEST_F(CharacterModeControllerTest, AFailedEffectOrAMissingReplyLeavesNoCharacterStuck) {
    effectFails = true;
    chooseAndTalk(0, 0.0f, 1.0f);
    EXPECT_TRUE(replays.empty());
    EXPECT_FALSE(controller->replaying());
    runVirtual(1.5);
    EXPECT_EQ(controller->mode(), CharacterMode::kModeReplying);
    EXPECT_EQ(replaysStopped, 0) << "no replay to stop";

    // No reply clip can be played.
    std::filesystem::remove(clip);
    screen->drawn.clear();
    controller->talkWillStart();
    controller->talkStarted(0);
    controller->talkEnded(0, "recording.wav", 0.0f, 0.0f);
    runVirtual(0.5);
    EXPECT_EQ(controller->replyPlayer(), nullptr);
    EXPECT_EQ(controller->mode(), CharacterMode::kModeWaiting);
    EXPECT_EQ(screen->drawn, (Strings{"stopped", "mode 2", "mode 3", "mode 4", "mode 1"}));
}

// A press that begins while the character listens, repeats or answers starts
// afresh: everything stops, and the end of the replay it cut short never
// answers into the new talk. A press while it waits changes nothing.
TEST_F(CharacterModeControllerTest, ANewPressCutsTheTalkShortAndItsReplayNeverAnswers) {
    controller->characterChosen(1);
    screen->drawn.clear();
    controller->talkWillStart();
    EXPECT_TRUE(screen->drawn.empty());

    controller->talkStarted(1);
    controller->talkEnded(1, "recording.wav", 0.0f, 1.0f);
    ASSERT_TRUE(controller->replaying());
    controller->talkWillStart();
    EXPECT_TRUE(log.contains("ABORT! ABORT! NEW RECORDING STARTS RIGHT NOW!"));
    EXPECT_FALSE(controller->replaying());
    EXPECT_FALSE(controller->replayEndPending());
    EXPECT_EQ(screen->drawn.back(), "stopped");
    controller->talkStarted(1);
    runVirtual(3);
    EXPECT_EQ(controller->mode(), CharacterMode::kModeListening);
    EXPECT_TRUE(opened.empty()) << "no answer";
}

// A tap on the waiting character plays one invitation chance picks among
// those shipped, each tried at most once; with none the character waits on
// quietly. Only the waiting character takes a tap.
TEST_F(CharacterModeControllerTest, ATapInvitesWithAShippedClipOrStaysQuiet) {
    controller->characterChosen(0);
    random = 2; // the third invitation first
    shipped = {"boy_sound_talk_to_me3.mp3"};
    screen->drawn.clear();
    controller->characterTapped();
    EXPECT_EQ(asked, Strings{"boy_sound_talk_to_me3.mp3"});
    EXPECT_EQ(opened, Strings{"boy_sound_talk_to_me3.mp3"});
    ASSERT_TRUE(controller->invitationPlayer());
    EXPECT_EQ(screen->drawn, Strings{"inviting"});
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return !controller->invitationPlayer()->isPlaying(); }, 2));
    EXPECT_EQ(screen->drawn.back(), "waiting");

    shipped.clear();
    asked.clear();
    controller->characterTapped();
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
              (std::set<std::string>{"boy_sound_talk_to_me1.mp3", "boy_sound_talk_to_me2.mp3",
                                     "boy_sound_talk_to_me3.mp3", "boy_sound_talk_to_me4.mp3"}));
    EXPECT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked.front(), "boy_sound_talk_to_me3.mp3");
    EXPECT_EQ(screen->drawn.back(), "waiting");

    controller->talkStarted(0);
    asked.clear();
    controller->characterTapped();
    EXPECT_TRUE(asked.empty());
}

// The warning follows the output volume while a character is chosen: below
// 0.2 it shows. A reset stops watching and the volume's news is no longer heard.
TEST_F(CharacterModeControllerTest, TheWarningShowsWhileTheVolumeIsBelowOneFifth) {
    volume = 0.19f;
    controller->characterChosen(0);
    EXPECT_EQ(watchers, 1);
    EXPECT_EQ(screen->warnings, std::vector<bool>{true});
    EXPECT_TRUE(controller->volumeTooLow());
    const struct {
        float volume;
        bool tooLow;
    } rows[] = {{0.21f, false}, {0.2f, false}, {0.19f, true}, {1.0f, false}};
    for (const auto& row : rows) {
        ASSERT_TRUE(volumeChanged);
        volumeChanged(row.volume);
        EXPECT_EQ(screen->warnings.back(), row.tooLow) << row.volume;
        EXPECT_EQ(controller->volumeTooLow(), row.tooLow);
    }
    controller->characterChosen(1);
    EXPECT_EQ(watchers, 1) << "one watch at a time";
    controller->reset();
    EXPECT_EQ(watchers, 0);
    EXPECT_FALSE(volumeChanged);
}

// Only the boy (0) and the girl (1) exist: any other type changes nothing.
TEST_F(CharacterModeControllerTest, UnknownCharacterTypesChangeNothing) {
    EXPECT_TRUE(controller->characterChosen(1));
    screen->drawn.clear();
    EXPECT_FALSE(controller->characterChosen(2));
    EXPECT_TRUE(screen->drawn.empty());
    EXPECT_EQ(watchers, 1);
    controller->talkStarted(7);
    EXPECT_EQ(controller->characterType(), 1u);
    EXPECT_TRUE(log.contains("character type 2 not supported"));
    EXPECT_TRUE(log.contains("character type 7 not supported"));
}
