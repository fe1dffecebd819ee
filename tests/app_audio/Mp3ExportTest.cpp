/*
 * Checks the export of wave files to MP3 from the outside. Recordings are made in a scratch
 * directory and passed to app::exportWaveToMp3, and the results are judged by what soxi reads from
 * the MP3, or by the error text and the lack of an output file.
 */
#include "platform_audio/AudioTestSupport.h"

#include "app/audio/Mp3Export.h"

TEST(Mp3Export, EncodesARecordingAtItsOwnRate) {
    audiotest::ScratchDirectory dir;
    // Both rates use the same two file names, so the second pass also exports over the first one's
    // MP3.
    for (const int rate : {8000, 44100}) {
        SCOPED_TRACE(rate);
        const std::string wave = dir.file("recording.wav");
        const std::string mp3 = dir.file("recording.mp3");
        audiotest::writeWave(wave, rate, audiotest::sine(rate, 2.0, 440, 0.5));
        std::string error;
        ASSERT_TRUE(app::exportWaveToMp3(wave, mp3, &error)) << error;
        EXPECT_EQ(audiotest::soxi("-r", mp3), std::to_string(rate));
        EXPECT_EQ(audiotest::soxi("-c", mp3), "1");
        EXPECT_NEAR(std::stod(audiotest::soxi("-D", mp3)), 2.0, 0.2); // plus the encoder's padding
    }
}

TEST(Mp3Export, ReportsWhatItCannotDoAndLeavesNoPartialFile) {
    audiotest::ScratchDirectory dir;
    const std::string stereo = dir.file("stereo.wav");
    audiotest::run("sox -n -r 8000 -c 2 -b 16 " + stereo + " synth 0.2 sine 440");
    struct Case {
        std::string wave;
        std::string mp3;
        const char* reason;
    } cases[] = {
        {dir.file("missing.wav"), dir.file("a.mp3"), "file not found"},
        {stereo, dir.file("b.mp3"), "not a 16-bit mono recording"},
        {stereo, dir.file("no/such/dir/c.mp3"), "not a 16-bit mono recording"},
    };
    // The third case has a bad source and a bad destination and expects the source to be named, so
    // the source must be checked first.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(app::exportWaveToMp3(c.wave, c.mp3, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(c.mp3));
    }
    const std::string mono = dir.file("mono.wav");
    // A valid source leaves only the destination to fail.
    audiotest::writeWave(mono, 8000, audiotest::ramp(800));
    std::string error;
    EXPECT_FALSE(app::exportWaveToMp3(mono, dir.file("no/such/dir/d.mp3"), &error));
    EXPECT_NE(error.find("cannot be created"), std::string::npos) << error;
}
