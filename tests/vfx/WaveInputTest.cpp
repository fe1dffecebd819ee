/*
 * Tests the WAVE reader against files built byte by byte, files written by external tools and
 * randomly damaged files. One table of cases supplies both the open test, which checks the exact
 * error or the decoded samples, and the corruption test, which uses the same files as starting
 * points. Files reach the reader through a scratch directory, except in the corruption test, which
 * passes bytes in memory to a separate routine. Log lines are captured because some outcomes, such
 * as trailing data in an accepted file, show up only there.
 */
#include "TestSupport.h"
#include "fuzz/ExerciseWaveReader.h"

#include "vfx/audioio/file/InputWaveFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using VFX::AudioIO::InputWaveFile;
using VFXTest::Bytes;
using VFXTest::makeWave;
using VFXTest::WaveFormat;

namespace {

constexpr const char* unrecognized = "Unrecognized WAVE file format";

// The cast keeps the two's complement bits: -32768 becomes 0x8000 and is stored as 00 80.
std::vector<unsigned char> pcm16(std::initializer_list<int> values)
{
    Bytes bytes;
    for (int value : values)
        bytes.u16(static_cast<std::uint16_t>(value));
    return bytes.data;
}

// A row with an error ends after that field, and the defaults fill the rest, which is not looked
// at for rejected files. The expected samples may cover just the start of the file.
struct OpenCase {
    const char* name;
    std::vector<unsigned char> file;
    const char* error; // null: opens
    unsigned channels = 0;
    std::uint32_t sampleRate = 0;
    std::size_t frames = 0;
    std::vector<float> firstSamples = {};
};

// Builds the table afresh on each call. Adding a row extends both the open test and the corruption
// test.
std::vector<OpenCase> openCases()
{
    WaveFormat mono16;
    WaveFormat stereo24{.channels = 2, .bits = 24};
    // A format chunk of 18 bytes carries an extension length of zero, so this also covers the size
    // between the plain 16 and the extensible 40.
    WaveFormat float32{.tag = 3, .bits = 32, .formatSize = 18};
    WaveFormat extensible24{.tag = 0xFFFE, .channels = 2, .sampleRate = 48000, .bits = 24, .formatSize = 40};
    WaveFormat extensibleFloat{.tag = 0xFFFE, .sampleRate = 8000, .bits = 32, .formatSize = 40, .subtype = 3};
    // The declared size of 10 covers "INFO" and six zero bytes. The reader has to skip exactly
    // that many to find the data chunk.
    const auto list = Bytes().tag("LIST").u32(10).tag("INFO").zeros(6).data;
    // The extremes of 24-bit audio: read as signed and divided by 2^23 they are -1, 1 - 2^-23, 0
    // and -2^-23.
    const auto samples24 = Bytes().u24(0x800000).u24(0x7FFFFF).u24(0).u24(0xFFFFFF).data;
    // 1e-40 is below the smallest normal float, about 1.18e-38, and is expected to read as 0.
    const auto floats = Bytes().f32(0.25f).f32(-1.5f).f32(1e-40f).data;

    // Accepted files come first, with their channels, rate, frames and leading samples. 16-bit
    // values are divided by 32768, so 16384 reads as 0.5. Three data bytes at two bytes per frame
    // count as one frame. Most rejected rows break one property of an otherwise well-formed file,
    // so that a row points to one check; a new row should do the same.
    return {
        {"16-bit mono", makeWave(mono16, pcm16({-32768, 16384, 0, 32767})), nullptr, 1, 44100, 4,
            {-1.0f, 0.5f, 0.0f, 32767.0f / 32768.0f}},
        {"24-bit stereo", makeWave(stereo24, samples24), nullptr, 2, 44100, 2,
            {-1.0f, 1.0f - std::ldexp(1.0f, -23), 0.0f, -std::ldexp(1.0f, -23)}},
        {"32-bit float, subnormal read as 0", makeWave(float32, floats), nullptr, 1, 44100, 3, {0.25f, -1.5f, 0.0f}},
        {"extensible 24-bit", makeWave(extensible24, samples24), nullptr, 2, 48000, 2, {-1.0f}},
        {"extensible float", makeWave(extensibleFloat, floats), nullptr, 1, 8000, 3, {0.25f}},
        {"LIST chunk before the data", makeWave(mono16, pcm16({100, 200}), list), nullptr, 1, 44100, 2,
            {100.0f / 32768.0f}},
        {"trailing data after the RIFF chunk", Bytes().raw(makeWave(mono16, pcm16({1, 2}))).zeros(7).data, nullptr, 1,
            44100, 2},
        {"odd data size drops the partial frame", makeWave(mono16, Bytes().u16(5).zeros(1).data), nullptr, 1, 44100, 1},
        {"8-bit PCM", makeWave(WaveFormat{.bits = 8}, {1, 2, 3}), unrecognized},
        {"data runs past the end", makeWave(mono16, pcm16({1, 2}), {}, 0, 2), unrecognized},
        {"truncated file", [&] {
             // The cut is made after the sizes were written: the data chunk still claims 8 bytes
             // while 5 remain.
             auto file = makeWave(mono16, pcm16({1, 2, 3, 4}));
             file.resize(file.size() - 3);
             return file;
         }(),
            unrecognized},
        {"RIFF size larger than the file", makeWave(mono16, pcm16({1}), {}, 10), unrecognized},
        {"no fmt chunk", Bytes().tag("RIFF").u32(12).tag("WAVE").tag("data").u32(0).data, "Not a WAVE file"},
        {"shorter than a RIFF header", Bytes().tag("RIFF").data, "Not a WAVE file"},
        {"not RIFF", [&] {
             // Only the four-byte signature changes, so a rejection can have no other cause.
             auto file = makeWave(mono16, pcm16({1}));
             std::memcpy(file.data(), "RIFX", 4);
             return file;
         }(),
            unrecognized},
        {"format chunk size field past the end", Bytes().tag("RIFF").u32(16).tag("WAVE").tag("fmt ").u32(0xFFFFFFF0).data,
            unrecognized},
        {"format chunk cut short", Bytes().tag("RIFF").u32(20).tag("WAVE").tag("fmt ").u32(16).u16(1).u16(1).u32(8000).data,
            unrecognized},
        {"format size 17", Bytes().tag("RIFF").u32(4 + 8 + 17 + 8 + 2).tag("WAVE").tag("fmt ").u32(17).u16(1).u16(1)
                               .u32(44100).u32(88200).u16(2).u16(16).zeros(1).tag("data").u32(2).u16(7).data,
            unrecognized},
        {"no data chunk", Bytes().tag("RIFF").u32(28).tag("WAVE").tag("fmt ").u32(16).zeros(16).data, unrecognized},
        {"data chunk header cut short", Bytes().tag("RIFF").u32(34).tag("WAVE").tag("fmt ").u32(16).u16(1).u16(1)
                                            .u32(8000).u32(16000).u16(2).u16(16).tag("data").u16(0).data,
            unrecognized},
        {"zero channels", makeWave(WaveFormat{.channels = 0, .blockAlign = 0}, {}), unrecognized},
        {"256 channels (low byte 0)", makeWave(WaveFormat{.channels = 256, .blockAlign = 0}, {}), unrecognized},
        {"sample rate 0", makeWave(WaveFormat{.sampleRate = 0}, pcm16({1})), unrecognized},
        {"block alignment mismatch", makeWave(WaveFormat{.blockAlign = 4}, pcm16({1, 2})), unrecognized},
        {"float with 16 bits", makeWave(WaveFormat{.tag = 3, .bits = 16}, pcm16({1})), unrecognized},
        {"PCM with 32 bits", makeWave(WaveFormat{.bits = 32}, Bytes().u32(1).data), unrecognized},
        {"unknown format tag", makeWave(WaveFormat{.tag = 2}, pcm16({1})), unrecognized},
        {"extensible without its GUID", makeWave(WaveFormat{.tag = 0xFFFE, .formatSize = 18}, pcm16({1})), unrecognized},
        {"extensible with an unknown GUID", makeWave(WaveFormat{.tag = 0xFFFE, .formatSize = 40, .subtype = 2}, pcm16({1})),
            unrecognized},
        {"float NaN", makeWave(float32, Bytes().f32(0.5f).f32(NAN).data), "Invalid sample values in WAVE file"},
        {"float infinity", makeWave(float32, Bytes().f32(-INFINITY).data), "Invalid sample values in WAVE file"},
    };
}

} // namespace

TEST(InputWaveFile, OpensValidFilesAndRejectsMalformedOnes)
{
    VFXTest::ScratchDirectory directory;
    VFXTest::LogCapture log;
    for (const auto& c : openCases()) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same file. The reader is local to the loop body and is gone
        // before the next case rewrites it.
        const std::string path = directory.path("case.wav");
        VFXTest::writeFile(path, c.file);
        InputWaveFile reader;
        const char* error = reader.open(path.c_str());
        if (c.error != nullptr) {
            EXPECT_STREQ(error, c.error);
            // A failed open must leave the reader closed and without frames, not half set up from
            // the part of the header it had accepted.
            EXPECT_FALSE(reader.isOpen());
            EXPECT_EQ(reader.remainingSampleFrames(), 0u);
            continue;
        }
        ASSERT_EQ(error, nullptr) << error;
        EXPECT_EQ(reader.numberOfChannels(), c.channels);
        EXPECT_EQ(reader.sampleRate(), c.sampleRate);
        ASSERT_EQ(reader.remainingSampleFrames(), c.frames);
        // 99 is outside the range of the expected samples, so a position the reader skipped stands
        // out.
        std::vector<float> samples(c.frames * c.channels, 99.0f);
        // Asking for ten frames too many shows that the result is the number delivered, not the
        // number requested.
        EXPECT_EQ(reader.read(samples.data(), c.frames + 10), c.frames);
        for (std::size_t i = 0; i < c.firstSamples.size(); ++i)
            EXPECT_EQ(samples[i], c.firstSamples[i]) << i;
    }
    // Checked after the loop, since the capture keeps the lines of all cases. That file opens
    // normally and the log line is the sole sign of its extra bytes.
    EXPECT_TRUE(log.contains("WAVE with trailing data after the RIFF chunk"));
}

TEST(InputWaveFile, MissingFileAndReadingPastTheEnd)
{
    VFXTest::ScratchDirectory directory;
    VFXTest::LogCapture log;
    InputWaveFile reader;
    EXPECT_STREQ(reader.open(directory.path("missing.wav").c_str()), "Error opening file");
    // The message carries the system's error number; 2 is ENOENT.
    EXPECT_TRUE(log.contains("Failed to map file " + directory.path("missing.wav") + " (@ 0, errno: 2)"));
    VFXTest::writeFile(directory.path("empty.wav"), {});
    // An empty file fails at the opening stage, with the same message as a missing one, and not as
    // a malformed WAVE file.
    EXPECT_STREQ(reader.open(directory.path("empty.wav").c_str()), "Error opening file");

    std::vector<int> values(60, 1000);
    Bytes data;
    for (int v : values)
        data.u16(static_cast<std::uint16_t>(v));
    VFXTest::writeFile(directory.path("sixty.wav"), makeWave(WaveFormat{}, data.data));
    // The same reader is used again after two failed opens, which must not prevent a later
    // success.
    ASSERT_EQ(reader.open(directory.path("sixty.wav").c_str()), nullptr);
    std::vector<float> buffer(100, -5.0f);
    EXPECT_EQ(reader.read(buffer.data(), 100), 60u);
    // The first sample beyond the 60 delivered still holds the marker, so a short read does not
    // touch the rest of the buffer.
    EXPECT_EQ(buffer[60], -5.0f);
    std::fill(buffer.begin(), buffer.end(), -5.0f);
    // At the end of the data, read() returns 0, leaves the buffer as it was and logs the fact.
    EXPECT_EQ(reader.read(buffer.data(), 100), 0u);
    EXPECT_EQ(buffer[0], -5.0f);
    EXPECT_TRUE(log.contains("InputWaveFile::read() error or EOF"));
}

// Files written by sox and by Python's wave module read as those tools
// themselves decode them.
TEST(InputWaveFile, ReadsFilesWrittenByOtherTools)
{
    VFXTest::ScratchDirectory directory;
    struct Tool {
        const char* name;
        std::string command;
        unsigned channels;
        std::uint32_t rate;
    };
    const std::string d = directory.path();
    // Each command writes the same t.wav. The test needs sox and python3 to be installed, and a
    // missing tool makes it fail at the status check.
    const Tool tools[] = {
        {"sox 16-bit", "sox -n -r 44100 -b 16 -c 1 " + d + "/t.wav synth 0.05 sine 440", 1, 44100},
        {"sox 24-bit stereo", "sox -n -r 48000 -b 24 -c 2 " + d + "/t.wav synth 0.05 sine 440 sine 660", 2, 48000},
        {"sox float", "sox -n -r 22050 -e floating-point -b 32 -c 1 " + d + "/t.wav synth 0.05 sine 1000", 1, 22050},
        {"sox 4-channel 16-bit (extensible)", "sox -n -r 8000 -b 16 -c 4 " + d + "/t.wav synth 0.05 sine 300", 4, 8000},
        {"python wave", "python3 -c \"import wave,struct,math\nw=wave.open('" + d
                + "/t.wav','wb')\nw.setnchannels(2)\nw.setsampwidth(2)\nw.setframerate(16000)\nw.writeframes(b''.join("
                  "struct.pack('<hh',int(12000*math.sin(i/7)),-i*3) for i in range(800)))\nw.close()\"",
            2, 16000},
    };
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.name);
        int status = 0;
        // Error output is merged into the captured text, which is discarded; the exit status
        // decides.
        VFXTest::run(tool.command + " 2>&1", &status);
        // Stops here on failure, because t.wav from the previous tool could still be there and
        // would be tested under the wrong name.
        ASSERT_EQ(status, 0);
        // sox's own decoding of the same file, as raw 32-bit floats.
        const std::string raw = VFXTest::run("sox " + d + "/t.wav -t f32 -e floating-point -b 32 -", &status);
        ASSERT_EQ(status, 0);
        // sox delivers interleaved floats of four bytes, so this counts samples over all channels:
        // 800 stereo frames make 1600.
        std::vector<float> expected(raw.size() / 4);
        std::memcpy(expected.data(), raw.data(), expected.size() * 4);

        InputWaveFile reader;
        ASSERT_EQ(reader.open((d + "/t.wav").c_str()), nullptr);
        EXPECT_EQ(reader.numberOfChannels(), tool.channels);
        EXPECT_EQ(reader.sampleRate(), tool.rate);
        ASSERT_EQ(reader.remainingSampleFrames() * tool.channels, expected.size());
        std::vector<float> samples(expected.size());
        reader.read(samples.data(), reader.remainingSampleFrames());
        // A tolerance of 1e-6 is far below one 16-bit step (about 3.1e-5), so a sample that is off
        // by one step is noticed.
        for (std::size_t i = 0; i < samples.size(); ++i)
            ASSERT_NEAR(samples[i], expected[i], 1e-6f) << i;
    }
}

// Random corruptions of valid files never make the reader read outside the
// bytes it was given (AddressSanitizer watches every access).
TEST(InputWaveFile, SurvivesCorruptedHeaders)
{
    // Keeps the many log lines from damaged files in the capture.
    VFXTest::LogCapture quiet;
    // The fixed seed repeats the same corruptions on every run, so a failure can be reproduced.
    std::mt19937 generator(12345);
    for (const auto& c : openCases()) {
        for (int round = 0; round < 200; ++round) {
            // Each round starts from the intact file, so damage does not pile up from round to
            // round.
            auto bytes = c.file;
            // An empty file would make the modulus below zero.
            if (bytes.empty())
                continue;
            const int edits = 1 + static_cast<int>(generator() % 4);
            // One to four edits fall within the first 64 bytes, where the headers are: a plain
            // file's headers take 12 + 24 + 8 = 44 bytes. An edit may hit the same byte twice or
            // write the value already there.
            for (int e = 0; e < edits; ++e)
                bytes[generator() % std::min<std::size_t>(bytes.size(), 64)] = static_cast<unsigned char>(generator());
            // About a third of the rounds also cut the file, possibly to nothing. Shrinking a
            // vector keeps its old capacity, which would hide a read past the end; the separate
            // copy has no such slack.
            if (generator() % 3 == 0)
                bytes.resize(generator() % bytes.size());
            // An exact-size heap copy, so any overrun is caught.
            std::vector<unsigned char> exact(bytes.begin(), bytes.end());
            // No result is compared, since a damaged file may be either accepted or rejected; the
            // test is that the call returns without a stop.
            VFXTest::exerciseWaveReader(exact.data(), exact.size());
        }
    }
}
