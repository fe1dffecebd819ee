// The headless tool, run as a person would run it.

#include "platform_audio/AudioTestSupport.h"

#include <cstdlib>

namespace {

std::string tool() {
    const char* binary = std::getenv("WT_BINARY_DIR");
    // Without the variable, the bare name leaves it to the shell to find the tool on its search
    // path.
    return binary ? std::string(binary) + "/tools/audio-tool/audio-tool" : "audio-tool";
}

} // namespace

TEST(AudioTool, RecordsAMicrophoneFilePrintsTheTrimTimesAndPlaysItBack) {
    audiotest::ScratchDirectory dir;
    const std::string microphone = dir.file("speech.wav");
    // One second of silence, then two of a tone, at a rate the engine does not use.
    audiotest::run("sox -n -r 16000 -c 1 -b 16 " + dir.file("silence.wav") + " trim 0 1.0");
    audiotest::run("sox -n -r 16000 -c 1 -b 16 " + dir.file("tone.wav") + " synth 2.0 sine 300 vol 0.5");
    audiotest::run("sox " + dir.file("silence.wav") + " " + dir.file("tone.wav") + " " + microphone);
    // Checks the input that sox built, so that a fault there is not blamed on the tool.
    ASSERT_EQ(audiotest::soxi("-D", microphone), "3.000000");

    // Standard error is dropped, leaving only the printed report to search.
    const std::string out =
        audiotest::run(tool() + " record " + microphone + " --dir " + dir.file("") + " 2>/dev/null");
    EXPECT_NE(out.find("silent: no"), std::string::npos) << out;
    EXPECT_NE(out.find("start trim: 1.000 s"), std::string::npos) << out;
    // The end is the length left after the start trim: 3.0 - 1.0 = 2.0 s.
    EXPECT_NE(out.find("end trim: 2.000 s"), std::string::npos) << out;
    const std::string recording = dir.file("recording.wav");
    EXPECT_EQ(audiotest::soxi("-r", recording), "44100");
    // Three seconds at the engine's 44100 Hz; the microphone file itself holds only 3 * 16000 =
    // 48000 samples.
    EXPECT_EQ(audiotest::soxi("-s", recording), "132300");

    const std::string speaker = dir.file("speaker.wav");
    audiotest::run(tool() + " play " + recording + " " + speaker + " 2>/dev/null");
    // Compared with the recording and not the microphone file, whose rate differs.
    EXPECT_EQ(audiotest::readWave(speaker), audiotest::readWave(recording));

    // Here standard error is kept, so the message is found on either stream.
    EXPECT_NE(audiotest::run(tool() + " record " + dir.file("missing.wav") + " 2>&1").find("file not found"),
              std::string::npos);
}
