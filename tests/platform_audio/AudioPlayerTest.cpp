// Sound files decoded whole (WAVE, AIFF, MP3) and played by players through
// the simulated speaker on the virtual clock.
#include "platform_audio/AudioTestSupport.h"

#include "platform/audio/AudioDecoder.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/AudioSystem.h"

#include <cmath>
#include <fstream>
#include <random>
#include <thread>

using platform::AudioDecoder;
using platform::AudioPlayer;

namespace {

// WT_SOURCE_DIR must be set in the environment, since a std::string can't be built from a null
// pointer.
std::string bundled(const std::string& name) {
    return std::string(std::getenv("WT_SOURCE_DIR")) + "/resources/bundle/" + name;
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the file is complete on return.
// Opening for output also empties it, which lets the tests reuse one name.
void writePlayerFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Sends all playback to a speaker file in the scratch directory and runs it on the virtual clock,
// so a test can compare what was heard and when.
class AudioPlayerTest : public audiotest::VirtualClockTest {
protected:
    // The base class goes first here and last in TearDown, so audio is configured and reset while
    // its clock setup is in place.
    void SetUp() override {
        VirtualClockTest::SetUp();
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated({}, speaker));
    }
    // Goes back to a configuration without this speaker file, while the scratch directory still
    // exists.
    void TearDown() override {
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
        VirtualClockTest::TearDown();
    }
    audiotest::ScratchDirectory dir;
    // Must be declared after dir, because members are initialised in order and this one calls it.
    const std::string speaker = dir.file("speaker.wav");
};

TEST_F(AudioPlayerTest, DecodesEveryFormatTheApplicationShips) {
    // The same tone as WAVE (16-bit), AIFF (big-endian), AIFF-C little-endian and MP3, made by sox.
    const std::string wave = dir.file("tone.wav");
    audiotest::writeWave(wave, 22050, audiotest::sine(22050, 0.5, 440, 0.5));
    audiotest::run("sox " + wave + " " + dir.file("tone.aif"));
    audiotest::run("sox " + wave + " -e signed -b 16 -L " + dir.file("tone.aifc") + " 2>/dev/null || true");
    audiotest::run("sox " + wave + " " + dir.file("tone.mp3") + " 2>/dev/null");
    audiotest::run("sox " + wave + " -c 2 " + dir.file("stereo.aif"));
    // The tolerance is in seconds: 0.0001 is about two frames at 22,050 Hz, 0.1 about 2,200.
    struct Case {
        std::string file;
        uint32_t channels;
        double seconds;
        double tolerance;
    } cases[] = {
        {"tone.wav", 1, 0.5, 0.0001},
        {"tone.aif", 1, 0.5, 0.0001},
        {"stereo.aif", 2, 0.5, 0.0001},
        {"tone.mp3", 1, 0.5, 0.1}, // the encoder adds its delay and pads the last frame
    };
    const auto reference = AudioDecoder::decodeFile(wave);
    ASSERT_TRUE(reference);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string error;
        const auto audio = AudioDecoder::decodeFile(dir.file(c.file), &error);
        ASSERT_TRUE(audio) << error;
        EXPECT_EQ(audio->sampleRate, 22050);
        EXPECT_EQ(audio->channels, c.channels);
        EXPECT_NEAR(audio->durationSeconds(), c.seconds, c.tolerance);
        EXPECT_NEAR(audiotest::rms(audio->samples.data(), audio->samples.size()),
                    audiotest::rms(reference->samples.data(), reference->samples.size()), 400);
        // Samples are interleaved, so frame 100 of the left channel is at index 100 in mono and
        // 200 in stereo. Swapped bytes would give a different number here even where the length is
        // right.
        if (c.file.ends_with(".aif")) {
            EXPECT_EQ(audio->samples[c.channels * 100],
                      reference->samples[100]); // lossless, byte order right
        }
    }
    // The application's own sounds.
    for (const char* name :
         {"wt_speak.aif", "dial_tapped.aif", "user_connected.aif", "pop1.mp3", "zeblo_talk.mp3"}) {
        std::string error;
        // There is no reference for these, so it is enough that they decode to more than a token
        // number of frames.
        const auto audio = AudioDecoder::decodeFile(bundled(name), &error);
        ASSERT_TRUE(audio) << name << ": " << error;
        EXPECT_GT(audio->frameCount(), 100u) << name;
    }
}

TEST_F(AudioPlayerTest, BrokenAndHostileFilesAreRefusedWithAReason) {
    const auto aiff = readBytes(bundled("wt_speak.aif"));
    // Guards the fixed offsets used below, the highest being 30.
    ASSERT_GT(aiff.size(), 100u);
    auto chunkPastEnd = aiff;
    // A 12-byte form header comes first, then a chunk's four-byte id and its big-endian size at
    // 16, so this is the size's top byte.
    chunkPastEnd[16] = 0x7f; // the first chunk claims about 2 GiB
    // Past the form header 18 bytes remain, fewer than the 26 that the chunk describing the format
    // takes with its own header.
    auto truncated = std::vector<uint8_t>(aiff.begin(), aiff.begin() + 30);
    auto noSound = std::vector<uint8_t>(aiff.begin(), aiff.begin() + 12);
    // Starts like an MP3 frame and goes on with 2,996 bytes of filler, so a look at the first
    // bytes isn't enough to refuse it.
    std::vector<uint8_t> mp3Garbage{0xff, 0xfb, 0x90, 0x00};
    mp3Garbage.resize(3000, 0x55);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"aiff chunk past the end", chunkPastEnd},
        {"aiff truncated", truncated},
        {"aiff without chunks", noSound},
        {"mp3 garbage", mp3Garbage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No extension, so the name gives no hint of the format.
        const std::string path = dir.file("broken");
        writePlayerFile(path, c.bytes);
        std::string error;
        EXPECT_FALSE(AudioDecoder::decodeFile(path, &error));
        EXPECT_FALSE(error.empty());
        // The player has to pass the failure on as an error object that names the file, where the
        // decoder gives a plain text.
        platform::ErrorPtr playerError;
        EXPECT_EQ(AudioPlayer::fromFile(path, &playerError), nullptr);
        ASSERT_TRUE(playerError);
        EXPECT_EQ(playerError->userInfo()[platform::kFilePathErrorKey].stringOr(), path);
    }
    // The error argument may be left out.
    EXPECT_EQ(AudioPlayer::fromFile(dir.file("missing.aif")), nullptr);

    // Damaged copies of real files: decoded or refused, never read out of bounds.
    std::mt19937 random(7);
    // The generator's seed is fixed, so a round that fails will fail again with the same bytes.
    for (const char* name : {"wt_speak.aif", "pop1.mp3"}) {
        const auto original = readBytes(bundled(name));
        for (int round = 0; round < 300; ++round) {
            auto damaged = original;
            // One to eight random bytes are written; two may land on the same place.
            for (int flips = 1 + int(random() % 8); flips > 0; --flips)
                damaged[random() % damaged.size()] = uint8_t(random());
            // Every third round also cuts the data, to anything from nothing to one byte short of
            // the full length.
            if (round % 3 == 0)
                damaged.resize(random() % damaged.size());
            // The results are ignored because either outcome will do. A bad read shows up as a
            // crash or in a sanitizer's report.
            if (std::string(name).ends_with(".aif"))
                AudioDecoder::decodeAiff(damaged);
            else
                AudioDecoder::decodeMp3(damaged);
        }
    }
}

TEST_F(AudioPlayerTest, PlaysOnTheClockAndReportsOnlyNaturalEnds) {
    const std::string wave = dir.file("beep.wav");
    // 0.4 s at 8,000 Hz is 3,200 frames, the number the speaker must have received further down.
    audiotest::writeWave(wave, 8000, audiotest::sine(8000, 0.4, 500, 0.5));
    auto player = AudioPlayer::fromFile(wave);
    ASSERT_TRUE(player);
    EXPECT_NEAR(player->duration(), 0.4, 1e-9);
    int finished = 0;
    player->setFinished([&](AudioPlayer&, bool successfully) {
        EXPECT_TRUE(successfully);
        ++finished;
    });
    const double start = double(platform::Clock::monotonicNanos()) / 1e9;
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(AudioPlayer::playingCount(), 1);
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return finished > 0; }, 5));
    const double took = double(platform::Clock::monotonicNanos()) / 1e9 - start;
    // The report may not come before the sound has played out; the upper bound leaves 0.2 s for
    // the end to be noticed.
    EXPECT_GE(took, 0.39);
    EXPECT_LE(took, 0.6);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(AudioPlayer::playingCount(), 0);
    EXPECT_NEAR(double(platform::AudioSystem::simulatedSpeakerFrames()), 0.4 * 8000, 1);
    {
        const auto heard = audiotest::readWave(speaker);
        EXPECT_NEAR(audiotest::rms(heard.data(), heard.size()), 0.5 / std::sqrt(2.0), 0.01); // the tone, at full volume
    }

    // Played once more, twice over, then stopped midway: no report.
    player->setNumberOfLoops(1);
    ASSERT_TRUE(player->play());
    audiotest::runVirtual(0.6);
    EXPECT_TRUE(player->isPlaying()); // the second pass is still going
    player->stop();
    audiotest::runVirtual(1.0);
    EXPECT_EQ(finished, 1);

    // Two players overlap.
    auto other = AudioPlayer::fromFile(wave);
    ASSERT_TRUE(player->play() && other->play());
    EXPECT_EQ(AudioPlayer::playingCount(), 2);
    other.reset(); // a player let go stops
    EXPECT_EQ(AudioPlayer::playingCount(), 1);
    player->setNumberOfLoops(0);
    // The callback belongs to this player alone, so the second report is its own natural end; the
    // stopped run and the dropped player added none.
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return finished == 2; }, 5));
}

// A player promises the thread that made it: a call from another is caught,
// naming the player, the method and both threads.
TEST_F(AudioPlayerTest, APlayerUsedOffItsThreadIsCaught) {
#if !WT_SEQUENCE_CHECKS
    // Leaves the test here, since without the checks the calls below would go through and nothing
    // would die.
    GTEST_SKIP() << "the checks are compiled out of release builds";
#endif
    // This style starts the test program afresh for each death test instead of carrying on in a
    // forked copy, which is the reliable way once threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    platform::DecodedAudio tone;
    tone.sampleRate = 8000;
    tone.channels = 1;
    tone.samples.assign(800, 1000);
    auto player = platform::AudioPlayer::fromAudio(tone, "tone");
    ASSERT_TRUE(player);
    // The call dies in a child process, so the player in this one is untouched and can still be
    // used at the end.
    EXPECT_DEATH(std::thread([&] { player->play(); }).join(),
                 "AudioPlayer::play called on thread .* but AudioPlayer belongs to thread");
    EXPECT_DEATH(std::thread([&] { player->setVolume(0.5f); }).join(), "AudioPlayer::setVolume called on thread");
    player->setVolume(0.5f);
    EXPECT_EQ(player->volume(), 0.5f) << "on its own thread";
}

} // namespace
