/*
 * Writes 16-bit WAVE files through OutputWaveFile and checks them as raw bytes, through
 * InputWaveFile and with outside tools. A writer goes through create, write with a count of
 * frames, then close or its destructor, which completes the header. Null means success, otherwise
 * the call returns an error text. The last tests make storage fail.
 */
#include "TestSupport.h"

#include "vfx/audioio/file/InputWaveFile.h"
#include "vfx/audioio/file/OutputWaveFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

using VFX::AudioIO::InputWaveFile;
using VFX::AudioIO::OutputWaveFile;
using VFXTest::Bytes;

TEST(OutputWaveFile, WritesTheDocumentedHeaderAndSamples)
{
    VFXTest::ScratchDirectory directory;
    const std::string path = directory.path("out.wav");
    {
        OutputWaveFile writer;
        ASSERT_EQ(writer.create(path.c_str(), 1, 44100), nullptr);
        // NaN becomes silence (converting it to an integer is undefined), infinities clamp.
        const float samples[] = {0.5f, -1.5f, 1.0f, NAN, -NAN, INFINITY, -INFINITY};
        ASSERT_EQ(writer.write(samples, 7), nullptr);
        ASSERT_EQ(writer.close(), nullptr);
    }
    // The header takes 46 bytes and seven mono samples take 14, so the RIFF size is 46 + 14 - 8 =
    // 52; the byte rate is 44100 * 2 = 88200. Samples scale by 32767: 0.5 gives 16383.5, stored as
    // 16384, and -1.5 clamps to -32767, not -32768.
    const auto expected = Bytes().tag("RIFF").u32(52).tag("WAVE").tag("fmt ").u32(18).u16(1).u16(1).u32(44100)
                              .u32(88200).u16(2).u16(16).u16(0).tag("data").u32(14).u16(16384)
                              .u16(static_cast<std::uint16_t>(-32767)).u16(32767).u16(0).u16(0).u16(32767)
                              .u16(static_cast<std::uint16_t>(-32767)).data;
    EXPECT_EQ(VFXTest::readFile(path), expected);
}

TEST(OutputWaveFile, ChunkedWritesReadBackAndToolsAgree)
{
    VFXTest::ScratchDirectory directory;
    const std::string path = directory.path("long.wav");
    std::vector<float> samples(2 * 10000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>((static_cast<int>(i) % 2001) - 1000) / 1000.0f;
    {
        OutputWaveFile writer;
        ASSERT_EQ(writer.create(path.c_str(), 2, 22050), nullptr);
        ASSERT_EQ(writer.write(samples.data(), 7000), nullptr);
        // The count is in frames but the pointer moves in floats: 7000 stereo frames are 14000
        // values.
        ASSERT_EQ(writer.write(samples.data() + 14000, 3000), nullptr);
    } // the destructor writes the header
    EXPECT_EQ(VFXTest::readFile(path).size(), 46u + 40000u);

    InputWaveFile reader;
    ASSERT_EQ(reader.open(path.c_str()), nullptr);
    ASSERT_EQ(reader.remainingSampleFrames(), 10000u);
    std::vector<float> back(samples.size());
    reader.read(back.data(), 10000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        // Written with 32767, read with 1/32768: at most two steps apart.
        ASSERT_NEAR(back[i], samples[i], 2.0f / 32767.0f) << i;

    int status = 0;
    // These tools parse the header on their own, so a mistake shared by writer and reader would
    // still show.
    EXPECT_EQ(VFXTest::run("soxi -c " + path, &status), "2\n");
    EXPECT_EQ(VFXTest::run("soxi -r " + path), "22050\n");
    EXPECT_EQ(VFXTest::run("soxi -s " + path), "10000\n");
    EXPECT_EQ(VFXTest::run("soxi -b " + path), "16\n");
    EXPECT_EQ(VFXTest::run("soxi -e " + path), "Signed Integer PCM\n");
    EXPECT_EQ(VFXTest::run("python3 -c \"import wave; w = wave.open('" + path
                  + "'); print(w.getnchannels(), w.getframerate(), w.getnframes(), w.getsampwidth())\""),
        "2 22050 10000 2\n");
}

TEST(OutputWaveFile, EmptyFilesSecondCreateAndBadPaths)
{
    VFXTest::ScratchDirectory directory;
    const std::string first = directory.path("first.wav");
    const std::string second = directory.path("second.wav");
    {
        OutputWaveFile writer;
        ASSERT_EQ(writer.create(first.c_str(), 1, 8000), nullptr);
        const float samples[] = {0.25f, 0.5f};
        ASSERT_EQ(writer.write(samples, 2), nullptr);
        // Without a close before it, this create must complete the first file and start counting
        // data from zero again.
        ASSERT_EQ(writer.create(second.c_str(), 1, 8000), nullptr);
        EXPECT_EQ(writer.dataSize(), 0u);
    }
    InputWaveFile reader;
    ASSERT_EQ(reader.open(first.c_str()), nullptr) << "a second create completes the first file";
    EXPECT_EQ(reader.remainingSampleFrames(), 2u);
    const auto empty = VFXTest::readFile(second);
    ASSERT_EQ(empty.size(), 46u);
    EXPECT_EQ(empty[42] | empty[43] | empty[44] | empty[45], 0) << "data size 0";
    EXPECT_EQ(empty[4], 38);

    OutputWaveFile writer;
    EXPECT_STREQ(writer.create(directory.path("no/such/dir/out.wav").c_str(), 1, 8000), "Error creating file");
    EXPECT_FALSE(writer.isOpen());
}

TEST(OutputWaveFile, FullDeviceIsReportedNotFatal)
{
    OutputWaveFile writer;
    // /dev/full opens normally but fails writes with ENOSPC, so the error has to surface in write
    // and close, not here.
    ASSERT_EQ(writer.create("/dev/full", 1, 8000), nullptr);
    const float samples[] = {0.1f, 0.2f};
    EXPECT_STREQ(writer.write(samples, 2), "Not enough disk space.");
    EXPECT_EQ(writer.dataSize(), 0u);
    EXPECT_STREQ(writer.close(), "Error writing the WAVE header.");
}

// A file-size limit makes writes stop part way: the file keeps the whole
// frames that were stored and its header says exactly that.
TEST(OutputWaveFileDeathTest, ShortWriteKeepsHeaderEqualToStoredData)
{
    VFXTest::ScratchDirectory directory;
    const std::string path = directory.path("limited.wav");
    auto writeUnderLimit = [&] {
        // By default SIGXFSZ would kill the process at the limit; when it is ignored, the write
        // fails with an error instead.
        std::signal(SIGXFSZ, SIG_IGN);
        // A stereo 16-bit frame is 4 bytes, so 1001 data bytes have room for 250 whole frames,
        // 1000 bytes; the odd byte must not stay in the file.
        const rlimit limit{46 + 1001, 46 + 1001};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<float> samples(20000, 0.25f);
        OutputWaveFile writer;
        if (writer.create(path.c_str(), 2, 8000) != nullptr)
            std::_Exit(2);
        const char* error = writer.write(samples.data(), 10000);
        const bool reported = error != nullptr && std::string(error) == "Not enough disk space.";
        // _Exit runs no destructors, so close must be called here. Exit code 1 marks a failed
        // check, 2 a failed create.
        std::_Exit(reported && writer.dataSize() == 1000 && writer.close() == nullptr ? 0 : 1);
    };
    // The lambda runs in a child process because the size limit holds for a whole process; the
    // parent reads the file without it.
    EXPECT_EXIT(writeUnderLimit(), testing::ExitedWithCode(0), "");
    InputWaveFile reader;
    ASSERT_EQ(reader.open(path.c_str()), nullptr);
    EXPECT_EQ(reader.remainingSampleFrames(), 250u);
    EXPECT_EQ(VFXTest::readFile(path).size(), 46u + 1000u);
}
