/*
 * Writes WAVE files with AudioFile and checks them through the sox tools, and in the other
 * direction opens files that sox wrote or that a test has damaged byte by byte. Each test works in
 * its own ScratchDirectory, so paths may repeat between tests. The damage tests take the bytes of
 * a good file, patch or cut them at fixed offsets and expect an exact AudioStatus back. The
 * writing tests hold AudioFile to one rule: after a write, whether it succeeded or failed, the
 * file on disk is a valid WAVE file with the reported number of frames.
 */
#include "AudioTestSupport.h"

#include "platform/audio/AudioFile.h"
#include "platform/audio/MonoSampleReader.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/resource.h>

using namespace platform;
using audiotest::ScratchDirectory;

namespace {

// A file that can't be opened gives an empty vector, because the stream iterator is then at its
// end from the start.
std::vector<uint8_t> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncation matters since callers reuse one path: without it the tail of a longer earlier file
// would survive. The stream closes as it leaves scope, so the bytes are on disk before
// AudioFile::open looks at them.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Overwrites two bytes in place, low byte first as RIFF stores numbers; the vector must already
// reach at + 1. The value 17 becomes 11 00 in hex.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// The four-byte counterpart, also low byte first: 4000 is 0x0FA0 and becomes A0 0F 00 00.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

} // namespace

TEST(AudioFile, RecordingsOpenInSoxiWithTheirRateChannelsAndLength) {
    ScratchDirectory dir;
    for (const double rate : {4000.0, 8000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        const std::string path = dir.file("r.wav");
        auto file = AudioFile::create(path, AudioStreamDescription::pcm16(rate));
        ASSERT_TRUE(file);
        // Written in pieces, as a recording is, the last one partial.
        const auto samples = audiotest::ramp(size_t(rate * 2.5));
        // One second of frames per piece. At 4,000 Hz the 10,000 samples go out as 4,000, 4,000
        // and 2,000.
        const uint32_t second = uint32_t(rate);
        for (uint32_t at = 0; at < samples.size(); at += second) {
            const uint32_t n = std::min<uint32_t>(second, uint32_t(samples.size()) - at);
            // Each piece starts at the frame where the last one ended, so the write appends.
            // Samples and packets count alike here because the file is mono.
            ASSERT_EQ(file->writePackets(at, n, samples.data() + at), AudioStatus::Ok);
            // Valid on disk after every write.
            EXPECT_EQ(audiotest::soxi("-s", path), std::to_string(at + n));
        }
        ASSERT_EQ(file->close(), AudioStatus::Ok);
        EXPECT_EQ(audiotest::soxi("-r", path), std::to_string(int(rate)));
        EXPECT_EQ(audiotest::soxi("-c", path), "1");
        EXPECT_EQ(audiotest::soxi("-b", path), "16");
        // An exact comparison, which would show a sample lost, doubled or shifted where two pieces
        // meet.
        EXPECT_EQ(audiotest::readWave(path), samples);
    }
}

TEST(AudioFile, ReadsWhatSoxWritesInEveryPcmLayout) {
    ScratchDirectory dir;
    // The options go into the sox command as the output's encoding; the other fields are what
    // AudioFile should report for it.
    struct Case {
        const char* options;
        uint32_t channels;
        uint32_t bits;
        bool isFloat;
    } cases[] = {
        {"-b 8 -e unsigned-integer", 1, 8, false},
        {"-b 16", 2, 16, false},
        {"-b 24", 1, 24, false},
        {"-b 32", 1, 32, false},
        {"-b 32 -e float", 2, 32, true},
        {"-b 16 -t wavpcm", 1, 16, false}, // plain header without the extensible format chunk
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string path = dir.file("in.wav");
        // Half a second at 22,050 Hz is 11,025 frames, a 440 Hz sine at half of full scale.
        audiotest::run(std::string("sox -n -r 22050 -c ") + std::to_string(c.channels) + " " + c.options +
                       " " + path + " synth 0.5 sine 440 vol 0.5");
        AudioStatus status = AudioStatus::Ok;
        auto file = AudioFile::open(path, &status);
        ASSERT_TRUE(file) << describeAudioStatus(status);
        // Everything asked of the file comes before it is moved into the reader below.
        EXPECT_EQ(file->dataFormat().sampleRate, 22050);
        EXPECT_EQ(file->dataFormat().channelsPerFrame, c.channels);
        EXPECT_EQ(file->dataFormat().bitsPerChannel, c.bits);
        EXPECT_EQ(file->dataFormat().isFloat(), c.isFloat);
        // Packets are frames, not single samples, so the stereo cases count 11,025 as well.
        EXPECT_EQ(file->packetCount(), 11025);

        // As the simulated microphone hears it: mono at 8,000 Hz, same loudness.
        MonoSampleReader reader(std::move(file), 8000);
        // Room for 1,000 samples more than the 4,000 that half a second gives at 8,000 Hz, so the
        // reader has to stop short and say so.
        std::vector<int16_t> mono(5000);
        EXPECT_EQ(reader.read(mono.data(), mono.size()), 4000u);
        // A sine's RMS is its amplitude over the square root of two, here about 0.354. The 200
        // samples left out at each end keep edge effects of the rate conversion away, and the
        // 3,600 between them span 198 whole periods.
        EXPECT_NEAR(audiotest::rms(mono.data() + 200, 3600), 0.5 / std::sqrt(2.0), 0.02);
        EXPECT_EQ(audiotest::rms(mono.data() + 4000, 1000), 0.0);
    }
}

TEST(AudioFile, RejectsMalformedFilesWithoutCrashing) {
    ScratchDirectory dir;
    const std::string good = dir.file("good.wav");
    audiotest::writeWave(good, 8000, audiotest::ramp(100));
    const auto valid = bytesOf(good);
    // The offsets below rely on this plain layout: the format chunk's id at 12, its size at 16 and
    // its body from 20, then the data chunk's id at 36, its size at 40 and the samples from 44. An
    // extra chunk from writeWave would make the cases damage other fields than their names say.
    ASSERT_EQ(valid.size(), 44u + 200u);

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        AudioStatus expected;
    } cases[] = {
        {"empty", [](auto& b) { b.clear(); }, AudioStatus::InvalidFile},
        {"cut inside the RIFF header", [](auto& b) { b.resize(10); }, AudioStatus::InvalidFile},
        {"not RIFF", [](auto& b) { std::memcpy(b.data(), "RIFX", 4); }, AudioStatus::InvalidFile},
        {"not WAVE", [](auto& b) { std::memcpy(b.data() + 8, "AVI ", 4); }, AudioStatus::InvalidFile},
        {"format chunk too short", [](auto& b) { put32(b, 16, 12); }, AudioStatus::InvalidFile},
        {"format chunk past the end", [](auto& b) { put32(b, 16, 4000); }, AudioStatus::InvalidFile},
        {"cut inside the format chunk", [](auto& b) { b.resize(30); }, AudioStatus::InvalidFile},
        {"no data chunk", [](auto& b) { b.resize(36); }, AudioStatus::InvalidFile},
        {"zero channels", [](auto& b) { put16(b, 22, 0); }, AudioStatus::InvalidFile},
        {"seventeen channels",
         [](auto& b) {
             // The block size follows the channel count, 17 times 2 bytes being 34. Left at 2, it
             // would disagree with the channels, which is the InvalidFile case further down.
             put16(b, 22, 17);
             put16(b, 32, 34);
         },
         AudioStatus::UnsupportedFormat},
        {"zero rate", [](auto& b) { put32(b, 24, 0); }, AudioStatus::InvalidFile},
        {"block size disagrees", [](auto& b) { put16(b, 32, 4); }, AudioStatus::InvalidFile},
        {"twelve bits", [](auto& b) { put16(b, 34, 12); }, AudioStatus::InvalidFile},
        {"compressed encoding", [](auto& b) { put16(b, 20, 0x55); }, AudioStatus::UnsupportedFormat},
        {"extensible chunk too short", [](auto& b) { put16(b, 20, 0xFFFE); }, AudioStatus::InvalidFile},
        {"data before format",
         [](auto& b) {
             // Puts the 208 bytes of the data chunk ahead of the 24 of the format chunk. Both stay
             // whole and the length stays 244, so the order is all that is wrong.
             std::vector<uint8_t> moved(b.begin(), b.begin() + 12);
             moved.insert(moved.end(), b.begin() + 36, b.end());
             moved.insert(moved.end(), b.begin() + 12, b.begin() + 36);
             b = moved;
         },
         AudioStatus::InvalidFile},
        {"unknown chunk past the end",
         [](auto& b) {
             // With the data chunk renamed, its size claims far more than the 200 bytes left. The
             // same overrun in a real data chunk is tolerated, as the next test shows.
             std::memcpy(b.data() + 36, "LIST", 4);
             put32(b, 40, 0x7FFFFFFF);
         },
         AudioStatus::InvalidFile},
        {"two format chunks", [](auto& b) { b.insert(b.begin() + 36, b.begin() + 12, b.begin() + 36); },
         AudioStatus::InvalidFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so damage doesn't add up.
        auto bytes = valid;
        c.damage(bytes);
        const std::string path = dir.file("bad.wav");
        writeBytes(path, bytes);
        // Starts as Ok, which no case expects, so an open that fails without setting the status is
        // noticed.
        AudioStatus status = AudioStatus::Ok;
        EXPECT_FALSE(AudioFile::open(path, &status));
        EXPECT_EQ(status, c.expected);
    }

    AudioStatus status = AudioStatus::Ok;
    EXPECT_FALSE(AudioFile::open(dir.file("missing.wav"), &status));
    EXPECT_EQ(status, AudioStatus::FileNotFound);
    EXPECT_FALSE(AudioFile::open(dir.file(""), &status)); // a directory
    EXPECT_EQ(status, AudioStatus::InvalidFile);
}

// Of 244 bytes 241 remain, 197 of them samples: 98 whole frames and one odd byte, which is not
// counted.
TEST(AudioFile, ADataChunkLongerThanTheFileIsCutToTheWholeFramesPresent) {
    ScratchDirectory dir;
    const std::string path = dir.file("cut.wav");
    audiotest::writeWave(path, 8000, audiotest::ramp(100));
    auto bytes = bytesOf(path);
    put32(bytes, 40, 0xFFFFFFFF);   // a writer that never patched its sizes
    bytes.resize(bytes.size() - 3); // and a cut inside the last frame but one
    writeBytes(path, bytes);
    auto file = AudioFile::open(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->packetCount(), 98);
    std::vector<int16_t> samples(200);
    // The count goes in as the frames wanted and comes back as the frames read: from frame 90
    // there are 8 left, the last being number 97.
    uint32_t count = 200;
    ASSERT_EQ(file->readPackets(90, &count, samples.data()), AudioStatus::Ok);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(samples[7], 97);
}

TEST(AudioFile, MisuseGetsAnErrorAndChangesNothing) {
    ScratchDirectory dir;
    const std::string path = dir.file("f.wav");
    auto file = AudioFile::create(path, AudioStreamDescription::pcm16(8000));
    ASSERT_TRUE(file);
    const auto samples = audiotest::ramp(10);
    // The file is still empty, so frame 0 would have no content. A write may begin anywhere up to
    // the current end, but not past it.
    EXPECT_EQ(file->writePackets(1, 10, samples.data()), AudioStatus::InvalidParameter); // a hole
    EXPECT_EQ(file->writePackets(-1, 10, samples.data()), AudioStatus::InvalidParameter);
    ASSERT_EQ(file->writePackets(0, 10, samples.data()), AudioStatus::Ok);
    // Frames 5 to 9 are replaced and 10 to 14 added, which makes 15.
    ASSERT_EQ(file->writePackets(5, 10, samples.data()), AudioStatus::Ok); // overwrites and grows
    EXPECT_EQ(file->packetCount(), 15);
    file->close();
    // Frame 15 would be a proper place to append, so the refusal comes from the close alone.
    EXPECT_EQ(file->writePackets(15, 10, samples.data()), AudioStatus::FileClosed);
    uint32_t count = 1;
    EXPECT_EQ(file->readPackets(0, &count, nullptr), AudioStatus::FileClosed);
    EXPECT_EQ(file->close(), AudioStatus::Ok); // twice is harmless

    auto reader = AudioFile::open(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->writePackets(15, 10, samples.data()), AudioStatus::InvalidParameter); // read only
    count = 5;
    std::vector<int16_t> out(5);
    EXPECT_EQ(reader->readPackets(15, &count, out.data()), AudioStatus::Ok); // at the end
    EXPECT_EQ(count, 0u);

    AudioStatus status = AudioStatus::Ok;
    // The flags alone change; sample size and channel count stay as pcm16 set them.
    auto stereoFloat = AudioStreamDescription::pcm16(8000);
    stereoFloat.formatFlags = AudioStreamDescription::kFlagIsFloat | AudioStreamDescription::kFlagIsPacked;
    EXPECT_FALSE(AudioFile::create(dir.file("x.wav"), stereoFloat, &status));
    EXPECT_EQ(status, AudioStatus::UnsupportedFormat);
    // The WAVE header holds the rate as a whole number, so 8000.5 has no exact form there.
    EXPECT_FALSE(AudioFile::create(dir.file("x.wav"), AudioStreamDescription::pcm16(8000.5), &status));
    EXPECT_FALSE(
        AudioFile::create(dir.file("no/such/dir/x.wav"), AudioStreamDescription::pcm16(8000), &status));
    EXPECT_EQ(status, AudioStatus::FileNotFound);
}

// A full disk (here: the file-size limit) fails the write and leaves the file
// as it was before the call, still valid.
TEST(AudioFile, AFailedWriteLeavesTheFileAsItWas) {
    ScratchDirectory dir;
    const std::string path = dir.file("full.wav");
    auto file = AudioFile::create(path, AudioStreamDescription::pcm16(8000));
    ASSERT_TRUE(file);
    const auto samples = audiotest::ramp(1000);
    ASSERT_EQ(file->writePackets(0, 100, samples.data()), AudioStatus::Ok);

    // By default this signal ends the process. Ignored, it lets the write past the limit return an
    // error instead.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    // Leaves room for 100 of the 1,800 bytes wanted, so the write can start but not finish and
    // there is a partial tail to undo.
    limited.rlim_cur = 44 + 200 + 100;
    setrlimit(RLIMIT_FSIZE, &limited);
    const AudioStatus status = file->writePackets(100, 900, samples.data() + 100);
    // The limit holds for the whole process, test output included, so it is lifted before anything
    // is checked. The hard limit was never lowered, which is why the old value can be set again.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(status, AudioStatus::IoError);
    EXPECT_EQ(file->packetCount(), 100);
    file->close();
    // Header and first 100 frames, 44 + 200 bytes: nothing of the failed write stays behind.
    EXPECT_EQ(std::filesystem::file_size(path), 244u);
    EXPECT_EQ(audiotest::soxi("-s", path), "100");
}
