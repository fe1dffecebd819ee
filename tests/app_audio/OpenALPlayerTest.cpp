// Pitched playback over OpenAL with its null back end (no sound card), and
// once through its wave-file back end to hear the raised pitch.
#include "platform_audio/AudioTestSupport.h"
#include "support/LogCapture.h"

#include "app/audio/AudioPlayerUtil.h"
#include "app/audio/OpenALAudioData.h"
#include "app/audio/OpenALPlayer.h"
#include "app/audio/RDDistortPlayer.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/AudioSystem.h"

#include <chrono>
#include <fstream>
#include <pthread.h>
#include <thread>

namespace {

class OpenALPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe"); // each child starts OpenAL afresh
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
        // One second at 441 Hz is 100 samples a cycle, so both the length and the pitch of what is
        // played can be worked out by hand.
        audiotest::writeWave(clip, 44100, audiotest::sine(44100, 1.0, 441, 0.5));
    }
    audiotest::ScratchDirectory dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // declaration.
    const std::string clip = dir.file("clip.wav");
    testsupport::LogCapture log;
};

TEST_F(OpenALPlayerTest, SemitonesBecomePitchesFromTheSinglePrecisionTable) {
    // Tones past 11 go on into the next octave: row 18 is row 6 doubled, 2 x 1.4142140 =
    // 2.8284280.
    const struct {
        uint16_t tone;
        float pitch;
    } table[] = {{0, 1.0f}, {6, 1.4142140f}, {11, 1.8877496f}, {12, 2.0f}, {18, 2.8284280f}};
    for (const auto& row : table)
        EXPECT_FLOAT_EQ(OpenALPlayer::pitchForTone(row.tone), row.pitch) << row.tone;
    EXPECT_FLOAT_EQ(OpenALPlayer::semitoneRatios()[6], 1.4142140f);
}

TEST_F(OpenALPlayerTest, PlaysOnTheFirstIdleSourceAndDropsWhatFindsNone) {
    OpenALPlayer player({clip});
    ASSERT_TRUE(player.openALIsActive());
    // OpenAL uses 0 as the name of no buffer, so a non-zero name means the clip was loaded.
    EXPECT_NE(player.buffer(0), 0u);
    EXPECT_EQ(player.sourcePos().y, -70);
    EXPECT_EQ(player.getFirstIdleSource(), 0);
    // The 6 counts semitones and is not a pitch factor: source 0 ends up at 1.4142140.
    player.playBuffer(0, uint16_t(6));
    EXPECT_TRUE(player.busyStateForSource(0));
    EXPECT_FLOAT_EQ(player.pitchOfSource(0), 1.4142140f);
    EXPECT_EQ(player.getFirstIdleSource(), 1);
    // Source 0 is busy already, so the loop starts at 1; each call takes the lowest idle source
    // until none is left and the search gives -1.
    for (int i = 1; i < OpenALPlayer::kSources; ++i)
        player.playBuffer(0);
    EXPECT_EQ(player.getFirstIdleSource(), -1);
    player.playBufferWithPitch(0, 3.0f); // nowhere to play: dropped without a word
    // No other call here asks for a pitch of 3.0, so finding it on a source would show that the
    // dropped sound had been placed after all.
    for (int i = 0; i < OpenALPlayer::kSources; ++i)
        EXPECT_NE(player.pitchOfSource(i), 3.0f);
    player.stopSoundAtSource(5);
    EXPECT_EQ(player.getFirstIdleSource(), 5);

    // A new clip replaces buffer 0 while sources still play the old one.
    player.initBuffers({clip});
    EXPECT_NE(player.buffer(0), 0u);
    player.setListenerRotation(0.5f);
    EXPECT_FLOAT_EQ(player.listenerRotation(), 0.5f);
    // A clip that cannot be loaded leaves buffer 0 empty; the clip loaded before it does not stay
    // in use.
    player.initBuffers({dir.file("missing.wav")});
    EXPECT_EQ(player.buffer(0), 0u);
    player.playBuffer(0); // nothing loaded: nothing played
}

TEST_F(OpenALPlayerTest, PlaysFromAStartOffsetIntoTheClip) {
    OpenALPlayer player({clip}); // one second long
    ASSERT_TRUE(player.openALIsActive());
    // The position is counted in seconds of the clip, which pass 1.414 times as fast as real ones
    // at this pitch. The 0.4 s left last about 0.28 s, and the checks below have about 0.21 s
    // before the position passes 0.9.
    player.playBufferWithPitch(0, OpenALPlayer::pitchForTone(6), 0.6f);
    ASSERT_TRUE(player.busyStateForSource(0));
    EXPECT_GE(player.playbackPositionOfSource(0), 0.6f);
    EXPECT_LT(player.playbackPositionOfSource(0), 0.9f);
    // A start past the end plays nothing.
    player.playBufferWithPitch(0, 1.0f, 1.0f);
    // Source 0 is still playing the first sound, so a second one would have gone to source 1. The
    // start of 1.0 s equals the clip's length, which already counts as past the end.
    EXPECT_FALSE(player.busyStateForSource(1));
    EXPECT_TRUE(log.contains("start 1.000 s lies past the end of buffer 0"));
}

TEST_F(OpenALPlayerTest, FilesWithMoreThanTwoChannelsAreRefused) {
    const std::string three = dir.file("three.wav");
    audiotest::run("sox -n -r 8000 -c 3 -b 16 " + three + " synth 0.1 sine 300");
    ::testing::internal::CaptureStdout();
    // The refusal is printed to standard output and not looked for in the log, hence the capture
    // around this call.
    EXPECT_EQ(MyGetOpenALAudioData(three), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                  "MyGetOpenALAudioData - Unsupported Format, channel count is greater than stereo"),
              std::string::npos);
    // Needs WT_SOURCE_DIR in the environment, since the path is built directly from what getenv
    // returns.
    const auto stereo =
        MyGetOpenALAudioData(std::string(std::getenv("WT_SOURCE_DIR")) + "/resources/bundle/pop1.mp3");
    ASSERT_TRUE(stereo);
    EXPECT_EQ(stereo->sampleRate, 22050);
}

TEST_F(OpenALPlayerTest, ASecondClipAfterTeardownOpensOpenALAgain) {
    // Runs in a child process because the shared player lives as long as its process. Each exit
    // code from 2 to 5 names the step that failed. The reference taken before teardown is used
    // after it: teardown closes OpenAL but leaves the player object, which the next playWithPath
    // activates again.
    EXPECT_EXIT(
        {
            RDDistortPlayer::playWithPath(clip, 6);
            OpenALPlayer& shared = RDDistortPlayer::sharedOpenALPlayerWithInitialPaths({});
            if (!shared.openALIsActive() || !shared.busyStateForSource(0))
                std::exit(2);
            RDDistortPlayer::teardown();
            if (shared.openALIsActive())
                std::exit(3);
            testsupport::LogCapture lines;
            RDDistortPlayer::playWithPath(clip, 11);
            if (!lines.contains("OpenAL is not active, so activating it"))
                std::exit(4);
            const bool again = shared.openALIsActive() && shared.busyStateForSource(0) &&
                               shared.pitchOfSource(0) == OpenALPlayer::pitchForTone(11);
            std::exit(again ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(OpenALPlayerTest, WithoutAnyOutputThePlayerStaysQuietAndTheProcessGoesOn) {
    // The driver choice comes from the environment and has to be set before OpenAL starts, so this
    // needs a process of its own. Exit code 0 also proves that playing without a device returned
    // normally.
    EXPECT_EXIT(
        {
            setenv("ALSOFT_DRIVERS", "no-such-driver", 1);
            testsupport::LogCapture lines;
            OpenALPlayer player({clip});
            player.playBuffer(0, uint16_t(6));
            RDDistortPlayer::playWithPath(clip, 6);
            std::exit(!player.openALIsActive() && player.getFirstIdleSource() == -1 &&
                              lines.contains("Couldn't open OpenAL Device.")
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Zero crossings per second of a mono 16-bit file, twice its frequency.
double frequencyOf(const std::vector<int16_t>& samples, double rate) {
    size_t first = 0, last = 0, crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        // The step of more than 200 keeps faint noise around zero from counting as crossings. A
        // half-scale tone of 832 Hz moves by about 1900 between two samples there, so its own
        // crossings are all counted.
        if ((samples[i - 1] < 0) != (samples[i] < 0) && std::abs(samples[i] - samples[i - 1]) > 200) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    // Neighbouring crossings lie half a cycle apart, so the number of gaps is halved. Crossings at
    // samples 100, 126 and 153 give one cycle in 53 samples, 44100 / 53 = 832 Hz. With fewer than
    // three, an empty recording included, the result is 0.
    return crossings < 3 ? 0 : (double(crossings - 1) / 2) / (double(last - first) / rate);
}

TEST_F(OpenALPlayerTest, TheGirlsPitchIsHeardRaisedAndFaster) {
    // The child process runs this body again with its own scratch directory:
    // the parent's file names reach it through the environment it inherits.
    setenv("WT_TEST_OPENAL_HEARD", dir.file("heard.wav").c_str(), 0);
    const std::string heard = std::getenv("WT_TEST_OPENAL_HEARD");
    const std::string config = heard + ".conf";
    // The stream is a temporary that closes at the end of this statement, so the settings are
    // complete on disk before the child reads them.
    std::ofstream(config) << "[general]\ndrivers=wave\nfrequency=44100\nchannels=mono\n[wave]\nfile=" << heard
                          << "\n";
    EXPECT_EXIT(
        {
            setenv("ALSOFT_CONF", config.c_str(), 1);
            setenv("ALSOFT_DRIVERS", "wave", 1);
            RDDistortPlayer::playWithPath(clip, 11);
            // The wave back end mixes in real time, as fast as the machine
            // lets it: the clip is all written once its source has stopped.
            auto& player = RDDistortPlayer::sharedOpenALPlayerWithInitialPaths({});
            const auto playing = [&] {
                // Looks at every source, so the wait does not depend on which one the clip was
                // given.
                for (int i = 0; i < OpenALPlayer::kSources; ++i)
                    if (player.busyStateForSource(i))
                        return true;
                return false;
            };
            for (int wait = 0; wait < 60'000 && playing(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            RDDistortPlayer::teardown();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string mono = dir.file("mono.wav");
    audiotest::run("sox " + heard + " -b 16 -c 1 -r 44100 " + mono);
    // Because setenv above does not overwrite, a name left here would be kept by a repeated run in
    // this process, whose scratch directory is another one.
    unsetenv("WT_TEST_OPENAL_HEARD");
    const auto samples = audiotest::readWave(mono);
    ASSERT_GT(samples.size(), 10000u);
    // 441 Hz raised by 11 semitones, and 1 s played in 1/1.8877 s.
    EXPECT_NEAR(frequencyOf(samples, 44100), 441 * 1.8877496, 441 * 0.03);
    // Counts the samples that carry the tone, leaving out silence around it. The expected length
    // is 0.53 s, about 23,360 samples; the few quiet ones near each zero crossing fit in the
    // tolerance.
    size_t loud = 0;
    for (int16_t sample : samples)
        loud += std::abs(sample) > 1000;
    EXPECT_NEAR(double(loud) / 44100, 1.0 / 1.8877496, 0.08);
}

TEST_F(OpenALPlayerTest, PlayersForBundledSoundsByName) {
    auto player = AudioPlayerUtil::audioPlayerAtPath("wt_speak.aif");
    ASSERT_TRUE(player);
    EXPECT_NEAR(player->duration(), 0.21, 0.01);
    EXPECT_FALSE(player->isPlaying()); // made ready, not started
    // The extension is part of the name: the sound exists as .aif, and asking for .wav gives a
    // null player.
    EXPECT_FALSE(AudioPlayerUtil::audioPlayerAtPath("wt_speak.wav"));
    EXPECT_FALSE(AudioPlayerUtil::audioPlayerAtPath(""));
    EXPECT_TRUE(log.contains("Error playing sound at path: "));
}

#if WT_SEQUENCE_CHECKS
TEST_F(OpenALPlayerTest, ACallFromAnotherThreadAbortsNamingThePlayer) {
    OpenALPlayer player({clip});
    EXPECT_DEATH(std::thread([&] {
                     // The name is set so that the abort message can be matched against a known
                     // thread.
                     pthread_setname_np(pthread_self(), "worker");
                     player.playBuffer(0, uint16_t(6));
                 }).join(),
                 "OpenALPlayer::playBuffer called on thread 'worker' \\(tid [0-9]+\\) but OpenALPlayer "
                 "belongs to thread '[^']+' \\(tid [0-9]+, the main thread\\)");
    // The aborted call happened in the death test's child process, so this player is untouched and
    // still has source 0 idle.
    player.playBuffer(0, uint16_t(6)); // its own thread goes through
    EXPECT_TRUE(player.busyStateForSource(0));
}
#endif

} // namespace
