// The real-device back end, run against SDL's "disk" driver: the speaker is
// a raw file and the microphone reads one, in real time, with no sound card.

#include "AudioTestSupport.h"

#include "platform/audio/AudioQueue.h"
#include "platform/audio/AudioSystem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

using namespace platform;

namespace {

class SdlDiskDriver : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIODELAY", "2", 1);
        setenv("SDL_DISKAUDIOFILE", speaker_.c_str(), 1);
        setenv("SDL_DISKAUDIOFILEIN", microphone_.c_str(), 1);
        AudioConfiguration configuration;
        configuration.backend = AudioConfiguration::Backend::Device;
        AudioSystem::configure(configuration);
    }
    void TearDown() override {
        AudioSystem::configure(AudioConfiguration::simulated());
        unsetenv("SDL_AUDIODRIVER");
    }
    audiotest::ScratchDirectory dir_;
    std::string speaker_ = dir_.file("speaker.raw");
    std::string microphone_ = dir_.file("microphone.raw");
};

std::vector<int16_t> rawSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

} // namespace

TEST_F(SdlDiskDriver, OutputReachesTheDevice) {
    const auto tone = audiotest::sine(8000, 0.25, 400, 0.5);
    int returned = 0;
    auto queue = AudioQueue::newOutput(
        AudioStreamDescription::pcm16(8000), [&](AudioQueue&, AudioQueueBuffer*) { ++returned; }, nullptr,
        RunLoop::kCommonModes);
    ASSERT_TRUE(queue);
    EXPECT_NE(queue->deviceName().find("disk"), std::string::npos);
    AudioQueueBuffer* buffer = nullptr;
    ASSERT_EQ(queue->allocateBuffer(4000, &buffer), AudioStatus::Ok);
    std::memcpy(buffer->audioData, tone.data(), 4000);
    buffer->audioDataByteSize = 4000;
    queue->enqueueBuffer(buffer);
    queue->start();
    queue->stop(false);
    ASSERT_TRUE(RunLoop::current()->runUntil([&] { return returned == 1 && !queue->isRunning(); }, 10.0));
    queue->dispose();
    // The driver writes silence while the device is paused, so the tone
    // comes somewhere after the start of the file, whole.
    const auto heard = rawSamples(speaker_);
    EXPECT_NE(std::search(heard.begin(), heard.end(), tone.begin(), tone.end()), heard.end());
}

TEST_F(SdlDiskDriver, InputComesFromTheDevice) {
    const auto ramp = audiotest::ramp(4000);
    {
        std::ofstream out(microphone_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(ramp.data()), std::streamsize(ramp.size() * 2));
    }
    std::vector<int16_t> got;
    auto queue = AudioQueue::newInput(
        AudioStreamDescription::pcm16(4000),
        [&](AudioQueue&, AudioQueueBuffer* buffer, uint32_t packets) {
            const auto* s = static_cast<const int16_t*>(buffer->audioData);
            if (got.empty())
                got.assign(s, s + packets);
        },
        nullptr, RunLoop::kCommonModes);
    ASSERT_TRUE(queue);
    AudioQueueBuffer* buffer = nullptr;
    ASSERT_EQ(queue->allocateBuffer(2000, &buffer), AudioStatus::Ok);
    queue->enqueueBuffer(buffer);
    queue->start();
    ASSERT_TRUE(RunLoop::current()->runUntil([&] { return !got.empty(); }, 10.0));
    queue->dispose();
    // The driver reads (and drops) input while the device is paused, so the
    // buffer holds a run of the ramp from wherever the start came.
    ASSERT_EQ(got.size(), 1000u);
    ASSERT_LE(got[0], 3000);
    for (size_t i = 1; i < got.size(); ++i)
        ASSERT_EQ(got[i], got[0] + int16_t(i)) << i;
}
