// A failure of the audio system is logged with its locks let go: the log's
// sink may ask the audio system what it is doing (the frames the speaker
// wrote, the configuration in use).

#include "AudioTestSupport.h"
#include "support/ReenteringSink.h"

#include "platform/audio/AudioQueue.h"
#include "platform/audio/AudioSystem.h"
#include "platform/audio/SimulatedSpeaker.h"

#include <cstdlib>

using namespace platform;

TEST(AudioFailureLine, ASpeakerFileThatCannotBeMadeIsToldUnlocked) {
    audiotest::ScratchDirectory dir;
    SimulatedSpeaker speaker(dir.file("missing/speaker.wav"), 8000);
    testing_support::ReenteringSink sink("cannot create the speaker file", [&] { speaker.framesWritten(); });
    const std::vector<int16_t> samples(80, 0);
    speaker.write(samples.data(), samples.size());
    EXPECT_TRUE(sink.logged());
    EXPECT_TRUE(sink.reentered()) << "the line was logged with the speaker's lock held";
    EXPECT_EQ(speaker.framesWritten(), 0);
}

TEST(AudioFailureLine, AFallBackToTheSimulatedDeviceIsToldUnlocked) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    AudioConfiguration automatic;
    automatic.backend = AudioConfiguration::Backend::Automatic;
    AudioSystem::configure(automatic);
    {
        testing_support::ReenteringSink sink("running headless with the simulated device",
                                             [] { AudioSystem::configuration(); });
        auto queue = AudioQueue::newOutput(AudioStreamDescription::pcm16(8000), [](AudioQueue&, AudioQueueBuffer*) {},
                                           nullptr, RunLoop::kCommonModes);
        EXPECT_TRUE(queue);
        EXPECT_TRUE(sink.logged());
        EXPECT_TRUE(sink.reentered()) << "the line was logged with the audio system's lock held";
    }
    AudioSystem::configure(AudioConfiguration::simulated());
    unsetenv("SDL_AUDIODRIVER");
}
