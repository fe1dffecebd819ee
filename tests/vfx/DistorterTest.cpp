/*
 * Runs Distorter::distort from end to end: a WAV file goes in, the result lands in the documents
 * directory under a name made from the semitone and wet arguments, and the tests read it back to
 * compare it with the input. Inputs come from sox, or are built byte by byte where a test needs an
 * unusual format. The documents directory is set through a static call, so the fixture sets it
 * before each test and clears it afterwards.
 */
#include "TestSupport.h"

#include "vfx/audioio/file/InputWaveFile.h"
#include "vfx/bridge/Distorter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

struct Recording {
    unsigned channels = 0;
    std::uint32_t sampleRate = 0;
    std::vector<float> samples;
};

Recording readRecording(const std::string& path)
{
    VFX::AudioIO::InputWaveFile reader;
    // EXPECT, because gtest's ASSERT macros can't be used in a function that returns a value.
    EXPECT_EQ(reader.open(path.c_str()), nullptr) << path;
    Recording recording{reader.numberOfChannels(), reader.sampleRate(), {}};
    // Room for frames times channels: half a second of stereo at 22050 Hz is 11025 frames and
    // 22050 floats.
    recording.samples.resize(reader.remainingSampleFrames() * recording.channels);
    reader.read(recording.samples.data(), reader.remainingSampleFrames());
    return recording;
}

// Turns a float sample back into its 16-bit step: 0.5 gives 16384 and -1.0 gives -32768.
int toInteger(float sample)
{
    return static_cast<int>(std::lround(sample * 32768.0f));
}

class DistorterTest : public testing::Test {
protected:
    void SetUp() override { Distorter::setDocumentsDirectory(documents_.path()); }
    void TearDown() override { Distorter::setDocumentsDirectory(""); }

    // A 16-bit recording made with sox.
    std::string record(const std::string& name, unsigned rate, unsigned channels, const std::string& synthesis)
    {
        const std::string path = scratch_.path(name);
        int status = 0;
        // The pieces are joined unquoted, so the synthesis text splits into separate sox arguments
        // and the name must hold no spaces.
        VFXTest::run("sox -n -b 16 -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " " + path
                + " synth " + synthesis + " 2>&1",
            &status);
        EXPECT_EQ(status, 0);
        return path;
    }

    // Kept apart from the inputs' directory, so that an empty documents directory proves distort
    // left nothing behind.
    VFXTest::ScratchDirectory documents_;
    VFXTest::ScratchDirectory scratch_;
};

} // namespace

// The voice message's road: 0 % wet, 15 dB gain, at 8,000 Hz. Every frame,
// the last one included, is the input times 10^0.75 within 16-bit rounding.
TEST_F(DistorterTest, DryWithGainScalesEveryFrameInPlace)
{
    // 1.3 s is not a whole number of hops; the louder tone clips.
    for (const char* level : {"0.1", "0.3"}) {
        SCOPED_TRACE(level);
        const std::string input = record("voice.wav", 8000, 1, "1.3 sine 440 sine 1130 vol " + std::string(level));
        VFXTest::LogCapture log;
        const auto name = Distorter::distort(input, 0, 0, 15);
        ASSERT_EQ(name, "output-0-0.wav");
        EXPECT_TRUE(log.contains("Done: 1300.00 ms of data, "));
        EXPECT_TRUE(log.contains(getOutputFilePath("output-0-0.wav") + " WRITTEN"));

        const auto in = readRecording(input);
        const auto out = readRecording(documents_.path("output-0-0.wav"));
        ASSERT_EQ(out.channels, 1u);
        ASSERT_EQ(out.sampleRate, 8000u);
        ASSERT_EQ(out.samples.size(), in.samples.size());
        // 15 dB is a factor of 10^(15/20), about 5.62: a peak of 0.1 rises to about 0.56, while
        // 0.3 would reach 1.69 and is cut to full scale.
        const double gain = std::pow(10.0, 0.75);
        for (std::size_t t = 0; t < in.samples.size(); ++t) {
            const double expected = std::clamp(in.samples[t] * gain, -1.0, 1.0) * 32767.0;
            // The tolerance covers rounding as well as the two scales in use, 32767 here and 32768
            // in toInteger: a sample clipped at the bottom may read -32768 against an expected
            // -32767.
            ASSERT_NEAR(toInteger(out.samples[t]), expected, 1.5) << t;
        }
    }
}

// The characters' road: 100 % wet through the vocoder, 15 dB gain, 44.1 kHz.
TEST_F(DistorterTest, WetPathKeepsFormatLengthAndAlignment)
{
    const std::string input = record("character.wav", 44100, 1, "2 sine 330 sine 990 vol 0.08");
    ASSERT_EQ(Distorter::distort(input, 0, 100, 15), "output-0-100.wav");
    const auto in = readRecording(input);
    const auto out = readRecording(documents_.path("output-0-100.wav"));
    ASSERT_EQ(out.sampleRate, 44100u);
    ASSERT_EQ(out.samples.size(), 88200u);
    const double gain = std::pow(10.0, 0.75);
    double signal = 0.0, noise = 0.0;
    for (std::size_t t = 0; t < in.samples.size(); ++t) {
        // No clamp is needed here: a peak of 0.08 times 5.62 is about 0.45, well below full scale.
        const double expected = in.samples[t] * gain;
        signal += expected * expected;
        noise += (out.samples[t] - expected) * (out.samples[t] - expected);
    }
    // At 50 dB the error may hold at most 1/100000 of the signal's energy. Samples are compared at
    // equal positions, so a delay fails too: one frame at 330 Hz is a phase error of 0.047
    // radians, which alone leaves only about 27 dB.
    EXPECT_GE(10.0 * std::log10(signal / noise), 50.0);
}

TEST_F(DistorterTest, StereoAndNamesWithoutTheGain)
{
    const std::string input = record("stereo.wav", 22050, 2, "0.5 sine 500 sine 700 vol 0.1");
    ASSERT_EQ(Distorter::distort(input, 0, 100, 15), "output-0-100.wav");
    // The gain is not part of the name, so this run writes to the same path as the one before.
    ASSERT_EQ(Distorter::distort(input, 0, 100, -3), "output-0-100.wav");
    ASSERT_EQ(Distorter::distort(input, 5, 50, 0), "output-5-50.wav");
    const auto out = readRecording(documents_.path("output-0-100.wav"));
    EXPECT_EQ(out.channels, 2u);
    EXPECT_EQ(out.samples.size(), 2u * 11025u);
}

TEST_F(DistorterTest, MissingOrMalformedInputWritesNothing)
{
    VFXTest::LogCapture log;
    EXPECT_EQ(Distorter::distort(scratch_.path("missing.wav"), 0, 100, 15), std::nullopt);
    EXPECT_TRUE(log.contains("Failed to open main input file"));
    // 128 is the midpoint of unsigned 8-bit audio, so the data is plain silence and the format is
    // what gets it refused.
    VFXTest::writeFile(scratch_.path("eight-bit.wav"),
        VFXTest::makeWave(VFXTest::WaveFormat{.bits = 8}, std::vector<unsigned char>(100, 128)));
    EXPECT_EQ(Distorter::distort(scratch_.path("eight-bit.wav"), 0, 0, 15), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(documents_.path()));

    const std::string input = record("short.wav", 8000, 1, "0.1 sine 440");
    // The input is valid this time, so the run gets as far as creating its output, which fails for
    // lack of the directory.
    Distorter::setDocumentsDirectory(documents_.path("missing-directory"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(Distorter::distort(input, 0, 0, 15), std::nullopt);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to create output file: "), std::string::npos);
}

// Floats far above full scale overflow inside the engine (to NaN, which its
// output check refuses by ending the process): they are refused at the door,
// as NaN is, with one log line; the loudest accepted file still processes.
TEST_F(DistorterTest, HugeButFiniteFloatSamplesAreRefused)
{
    // Writes one second of mono float samples (tag 3 is IEEE float) that flip sign at every step,
    // so both signs of the value are tried.
    const auto write = [&](const char* name, float value) {
        VFXTest::Bytes bytes;
        for (int i = 0; i < 8000; ++i)
            bytes.f32(i % 2 ? value : -value);
        const std::string path = scratch_.path(name);
        VFXTest::writeFile(path,
            VFXTest::makeWave(VFXTest::WaveFormat{.tag = 3, .sampleRate = 8000, .bits = 32, .formatSize = 18}, bytes.data));
        return path;
    };
    // The last value lies just past the limit, to pin down where refusal starts; the others are
    // far beyond it.
    for (const float huge : {1e18f, 3e38f, -VFX::AudioIO::InputWaveFile::kMaxSampleMagnitude * 1.0001f}) {
        VFXTest::LogCapture log;
        EXPECT_EQ(Distorter::distort(write("huge.wav", huge), 5, 100, 15), std::nullopt) << huge;
        EXPECT_EQ(VFXTest::LogCapture::lines().size(), 1u) << huge;
        EXPECT_TRUE(log.contains("Failed to open main input file")) << huge;
    }
    // Exactly the limit, which must still be accepted.
    const std::string loudest = write("loudest.wav", VFX::AudioIO::InputWaveFile::kMaxSampleMagnitude);
    // An octave down, no shift and an octave up, all fully wet.
    for (const int semitones : {-12, 0, 12})
        EXPECT_TRUE(Distorter::distort(loudest, semitones, 100, 15)) << semitones;
}
