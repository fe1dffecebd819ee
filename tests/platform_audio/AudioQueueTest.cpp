/*
 * Drives AudioQueue in both directions against a simulated device: input queues read a microphone
 * file, output queues write a speaker file. A test configures AudioSystem first, then makes a
 * queue, allocates and enqueues buffers, and starts it. Callbacks arrive as the run loop is run on
 * the virtual clock, which is why times can be compared to the nanosecond. Filled input buffers
 * and played output buffers come back through the callback, and the test decides there whether to
 * enqueue them again. The audio configuration and the session's output volume are shared by the
 * whole process.
 */
#include "AudioTestSupport.h"

#include "platform/audio/AudioQueue.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/AudioSystem.h"

#include <cstring>

using namespace platform;
using audiotest::ScratchDirectory;

namespace {

// One input callback as a test saw it. The samples are a copy, since the buffer itself goes back
// to be filled again; tests that just count deliveries leave them empty and the time at 0.
struct Delivery {
    std::vector<int16_t> samples;
    uint32_t packets;
    int64_t at;
};

class AudioQueueTest : public audiotest::VirtualClockTest {
protected:
    void SetUp() override {
        audiotest::VirtualClockTest::SetUp();
        AudioSystem::configure(AudioConfiguration::simulated()); // never a real device in tests
    }
    // Drops any microphone or speaker file the test configured, so the next one doesn't inherit
    // it.
    void TearDown() override {
        AudioSystem::configure(AudioConfiguration::simulated());
        audiotest::VirtualClockTest::TearDown();
    }

    // An input queue at `rate` with three buffers of `bytes`, re-enqueued
    // after each delivery, recording what it gets.
    std::shared_ptr<AudioQueue> recorder(double rate, uint32_t bytes, std::vector<Delivery>& got) {
        // The callback holds a reference to the caller's vector, so the vector has to outlive the
        // queue; the tests declare it first.
        auto queue = AudioQueue::newInput(
            AudioStreamDescription::pcm16(rate),
            [&got](AudioQueue& q, AudioQueueBuffer* buffer, uint32_t packets) {
                // In 16-bit mono a packet is one sample, so the packet count is also the length to
                // copy.
                const auto* s = static_cast<const int16_t*>(buffer->audioData);
                got.push_back({{s, s + packets}, packets, Clock::monotonicNanos()});
                // Comes after the copy, because from here on the queue may overwrite the buffer.
                q.enqueueBuffer(buffer);
            },
            nullptr, RunLoop::kCommonModes);
        if (!queue)
            return nullptr;
        for (int i = 0; i < 3; ++i) {
            AudioQueueBuffer* buffer = nullptr;
            // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
            // has to return one.
            EXPECT_EQ(queue->allocateBuffer(bytes, &buffer), AudioStatus::Ok);
            EXPECT_EQ(queue->enqueueBuffer(buffer), AudioStatus::Ok);
        }
        return queue;
    }
};

} // namespace

TEST_F(AudioQueueTest, InputDeliversTheMicrophoneFileBufferByBufferOnTheClock) {
    ScratchDirectory dir;
    const std::string mic = dir.file("mic.wav");
    // Five seconds at 4,000 Hz. The ramp makes a gap or overlap between buffers visible as a wrong
    // value.
    const auto samples = audiotest::ramp(4000 * 5);
    audiotest::writeWave(mic, 4000, samples);
    AudioSystem::configure(AudioConfiguration::simulated(mic));

    std::vector<Delivery> got;
    // 8,000 bytes are 4,000 samples, so each buffer holds one second.
    auto queue = recorder(4000, 8000, got);
    ASSERT_TRUE(queue);
    const int64_t t0 = Clock::monotonicNanos();
    ASSERT_EQ(queue->start(), AudioStatus::Ok);

    // A hundredth of a second short of the first full buffer.
    audiotest::runVirtual(0.99);
    EXPECT_TRUE(got.empty());
    audiotest::runVirtual(1.6); // now 2.59 s
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].at - t0, 1'000'000'000); // exactly when the first second is in
    EXPECT_EQ(got[0].packets, 4000u);
    EXPECT_EQ(got[0].samples, std::vector<int16_t>(samples.begin(), samples.begin() + 4000));
    EXPECT_EQ(got[1].samples, std::vector<int16_t>(samples.begin() + 4000, samples.begin() + 8000));

    // The immediate stop hands back the partly filled buffer before it returns.
    ASSERT_EQ(queue->stop(true), AudioStatus::Ok);
    ASSERT_EQ(got.size(), 3u);
    // The third buffer had been filling since 2.0 s, and 0.59 s at 4,000 Hz is 2,360 samples.
    EXPECT_EQ(got[2].packets, 2360u);
    EXPECT_EQ(got[2].samples, std::vector<int16_t>(samples.begin() + 8000, samples.begin() + 10360));
    // Long enough for two more buffers, had the queue still been recording.
    audiotest::runVirtual(2.0);
    EXPECT_EQ(got.size(), 3u);
    EXPECT_FALSE(queue->isRunning());
}

TEST_F(AudioQueueTest, AfterTheFileTheMicrophoneHearsSilenceAndEachStartRewinds) {
    ScratchDirectory dir;
    const std::string mic = dir.file("mic.wav");
    // One second of a constant value, and each buffer below holds one second too, so the file's
    // end falls exactly between the first two buffers.
    audiotest::writeWave(mic, 8000, std::vector<int16_t>(8000, 1000));
    AudioSystem::configure(AudioConfiguration::simulated(mic));
    std::vector<Delivery> got;
    auto queue = recorder(8000, 16000, got);
    ASSERT_TRUE(queue);
    for (int take = 0; take < 2; ++take) {
        got.clear();
        ASSERT_EQ(queue->start(), AudioStatus::Ok);
        audiotest::runVirtual(2.0);
        queue->stop(true);
        // Queues buffers for the next take, so that it doesn't depend on what the stop left
        // queued.
        for (int i = 0; i < 3; ++i) {
            AudioQueueBuffer* buffer = nullptr;
            ASSERT_EQ(queue->allocateBuffer(16000, &buffer), AudioStatus::Ok);
            queue->enqueueBuffer(buffer);
        }
        // Not an exact count, since the stop may hand back a further buffer.
        ASSERT_GE(got.size(), 2u);
        // In the second take this shows the rewind: without it the recording would begin with
        // silence.
        EXPECT_EQ(got[0].samples, std::vector<int16_t>(8000, 1000));
        EXPECT_EQ(got[1].samples, std::vector<int16_t>(8000, 0));
    }
}

TEST_F(AudioQueueTest, LevelMeterGivesTheAveragePowerSinceTheLastReading) {
    ScratchDirectory dir;
    const std::string mic = dir.file("mic.wav");
    // 441 Hz at 44,100 Hz gives 100 samples per period, so the half second measured first ends on
    // a half period and its RMS isn't skewed.
    auto samples = audiotest::sine(44100, 1.0, 441, 0.5);
    samples.resize(44100 * 2, 0); // a loud second, then a quiet one
    audiotest::writeWave(mic, 44100, samples);
    AudioSystem::configure(AudioConfiguration::simulated(mic));
    std::vector<Delivery> got;
    auto queue = recorder(44100, 88200, got);
    ASSERT_TRUE(queue);
    float level = -1;
    // The level can't be read until metering is switched on, and asking for it is an error, not a
    // zero.
    EXPECT_EQ(queue->currentLevel(&level), AudioStatus::InvalidParameter); // metering is off
    ASSERT_EQ(queue->setLevelMetering(true), AudioStatus::Ok);
    ASSERT_EQ(queue->start(), AudioStatus::Ok);

    audiotest::runVirtual(0.5);
    ASSERT_EQ(queue->currentLevel(&level), AudioStatus::Ok);
    EXPECT_NEAR(level, 0.5 / std::sqrt(2.0), 0.005);
    ASSERT_EQ(queue->currentLevel(&level), AudioStatus::Ok); // nothing new: the same level
    EXPECT_NEAR(level, 0.5 / std::sqrt(2.0), 0.005);
    audiotest::runVirtual(0.75); // half loud, half quiet
    queue->currentLevel(&level);
    // This reading covers 0.5 s to 1.25 s: 0.5 s of tone and 0.25 s of silence. Power averages to
    // two thirds, so the level falls by the root of that, from about 0.354 to 0.289.
    EXPECT_NEAR(level, 0.5 / std::sqrt(2.0) * std::sqrt(2.0 / 3.0), 0.005);
    audiotest::runVirtual(0.25);
    queue->currentLevel(&level);
    // From 1.25 s to 1.5 s there is silence alone, so an exact zero shows that earlier sound no
    // longer counts.
    EXPECT_EQ(level, 0.0f);
}

TEST_F(AudioQueueTest, OutputPlaysToTheSpeakerFileOnTheClockAndDrainsOnADeferredStop) {
    ScratchDirectory dir;
    const std::string speaker = dir.file("speaker.wav");
    AudioSystem::configure(AudioConfiguration::simulated({}, speaker));
    // Full volume leaves the samples unscaled, which the exact comparison at the end needs.
    AudioSession::shared().setOutputVolume(1.0f);

    const auto samples = audiotest::ramp(8000 * 3);
    // Counts samples, while the buffer sizes are in bytes: 2,000 samples are 4,000 bytes. The
    // priming loop and the callback share it, so the sound continues from one to the other.
    size_t next = 0;
    std::vector<int64_t> returned;
    auto queue = AudioQueue::newOutput(
        AudioStreamDescription::pcm16(8000),
        [&](AudioQueue& q, AudioQueueBuffer* buffer) {
            returned.push_back(Clock::monotonicNanos());
            // With nothing left to play the buffer stays out of the queue, and the queue runs dry.
            if (next >= samples.size())
                return;
            std::memcpy(buffer->audioData, samples.data() + next, 4000);
            // The buffers hold 8,000 bytes and are half filled; this field tells the queue how
            // much of that to play.
            buffer->audioDataByteSize = 4000;
            next += 2000;
            q.enqueueBuffer(buffer);
        },
        nullptr, RunLoop::kCommonModes);
    ASSERT_TRUE(queue);
    for (int i = 0; i < 3; ++i) { // prime, as a player does, before starting
        AudioQueueBuffer* buffer = nullptr;
        ASSERT_EQ(queue->allocateBuffer(8000, &buffer), AudioStatus::Ok);
        std::memcpy(buffer->audioData, samples.data() + next, 4000);
        buffer->audioDataByteSize = 4000;
        next += 2000;
        ASSERT_EQ(queue->enqueueBuffer(buffer), AudioStatus::Ok);
    }
    const int64_t t0 = Clock::monotonicNanos();
    ASSERT_EQ(queue->start(), AudioStatus::Ok);
    EXPECT_EQ(AudioQueue::runningOutputQueues(), 1);
    audiotest::runVirtual(0.3);
    ASSERT_EQ(returned.size(), 1u);
    // A buffer comes back once it has been played, not when it is taken up. By 0.3 s that is true
    // of the first one alone.
    EXPECT_EQ(returned[0] - t0, 250'000'000); // each buffer is a quarter second

    // The 24,000 samples make 12 buffers, 3 primed and 9 refilled here. The last refill comes at
    // about 2.25 s, with three quarters of a second still queued.
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return next >= samples.size(); }));
    ASSERT_EQ(queue->stop(false), AudioStatus::Ok);
    EXPECT_TRUE(queue->isRunning()); // still playing what is queued
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return !queue->isRunning(); }));
    EXPECT_EQ(AudioQueue::runningOutputQueues(), 0);
    // 12 buffers of 0.25 s. A stop that cut the queue short would end sooner, and a gap between
    // buffers would end later.
    EXPECT_NEAR(double(Clock::monotonicNanos() - t0) / 1e9, 3.0, 0.01);
    queue->dispose();
    EXPECT_EQ(audiotest::readWave(speaker), samples);
    EXPECT_EQ(audiotest::soxi("-r", speaker), "8000");
}

TEST_F(AudioQueueTest, SpeakerFileIsResampledAndFollowsTheSessionVolume) {
    ScratchDirectory dir;
    const std::string speaker = dir.file("speaker.wav");
    auto configuration = AudioConfiguration::simulated({}, speaker);
    // Four times the queue's own rate, so 4,000 frames in should make about 16,000 in the file.
    configuration.speakerSampleRate = 16000;
    AudioSystem::configure(configuration);
    AudioSession::shared().setOutputVolume(0.5f);

    const auto tone = audiotest::sine(4000, 1.0, 500, 0.8);
    // The callback does nothing, as one buffer holds the whole second, but it can't be left out: a
    // null callback is refused.
    auto queue = AudioQueue::newOutput(
        AudioStreamDescription::pcm16(4000), [](AudioQueue&, AudioQueueBuffer*) {}, nullptr,
        RunLoop::kCommonModes);
    ASSERT_TRUE(queue);
    AudioQueueBuffer* buffer = nullptr;
    ASSERT_EQ(queue->allocateBuffer(8000, &buffer), AudioStatus::Ok);
    std::memcpy(buffer->audioData, tone.data(), 8000);
    buffer->audioDataByteSize = 8000;
    queue->enqueueBuffer(buffer);
    queue->start();
    // Called right after the start, before anything has played; a deferred stop still lets the
    // queued second finish.
    queue->stop(false);
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return !queue->isRunning(); }));
    queue->dispose();
    // The volume belongs to the shared session, so it is put back for the tests that follow.
    AudioSession::shared().setOutputVolume(1.0f);

    const auto heard = audiotest::readWave(speaker);
    EXPECT_EQ(audiotest::soxi("-r", speaker), "16000");
    EXPECT_NEAR(double(heard.size()), 16000, 40);
    // The tone's amplitude of 0.8 at half volume is 0.4, an RMS of about 0.283. The first 1,000
    // samples and roughly as many at the end are left out, where the resampler starts and stops.
    EXPECT_NEAR(audiotest::rms(heard.data() + 1000, 14000), 0.4 / std::sqrt(2.0), 0.01);
}

TEST_F(AudioQueueTest, ImmediateStopOfAnOutputDropsWhatIsQueuedWithoutCallbacks) {
    int callbacks = 0;
    auto queue = AudioQueue::newOutput(
        AudioStreamDescription::pcm16(4000), [&](AudioQueue&, AudioQueueBuffer*) { ++callbacks; }, nullptr,
        RunLoop::kCommonModes);
    ASSERT_TRUE(queue);
    AudioQueueBuffer* buffer = nullptr;
    queue->allocateBuffer(8000, &buffer);
    // One second of sound at 4,000 Hz, so the stop at 0.5 s catches it half played.
    buffer->audioDataByteSize = 8000;
    queue->enqueueBuffer(buffer);
    queue->start();
    audiotest::runVirtual(0.5);
    EXPECT_EQ(queue->stop(true), AudioStatus::Ok);
    EXPECT_EQ(AudioQueue::runningOutputQueues(), 0);
    // Runs well past the time when the buffer would have ended, to catch a callback that was
    // merely late.
    audiotest::runVirtual(2.0);
    EXPECT_EQ(callbacks, 0);
    // The buffer is the caller's again: it can go back in.
    EXPECT_EQ(queue->enqueueBuffer(buffer), AudioStatus::Ok);
}

TEST_F(AudioQueueTest, DisposingFromInsideTheCallbackIsSafeAndFinal) {
    std::vector<Delivery> got;
    // Declared before it is assigned, so that the callback can capture the pointer that owns its
    // own queue.
    std::shared_ptr<AudioQueue> queue;
    queue = AudioQueue::newInput(
        AudioStreamDescription::pcm16(8000),
        [&](AudioQueue& q, AudioQueueBuffer*, uint32_t packets) {
            got.push_back({{}, packets, 0});
            q.dispose();
            // The last step in the callback: neither the queue nor the captures should be touched
            // after the owner is gone.
            queue.reset(); // the last owner goes while the callback runs
        },
        nullptr, RunLoop::kCommonModes);
    ASSERT_TRUE(queue);
    for (int i = 0; i < 3; ++i) {
        AudioQueueBuffer* buffer = nullptr;
        // 800 samples, a tenth of a second, so all three would be full long before the second is
        // over.
        queue->allocateBuffer(1600, &buffer);
        queue->enqueueBuffer(buffer);
    }
    // Watches the queue without owning it. Expiry at the end shows that no timer or pending
    // callback still holds it.
    std::weak_ptr<AudioQueue> weak = queue;
    queue->start();
    audiotest::runVirtual(1.0); // three buffers filled; only the first is handed back
    EXPECT_EQ(got.size(), 1u);
    EXPECT_TRUE(weak.expired());
}

TEST_F(AudioQueueTest, MisuseIsRefusedWithAStatus) {
    AudioStatus status = AudioStatus::Ok;
    // Input queues refuse two channels, and the reason comes back through the optional last
    // argument.
    auto stereo = AudioQueue::newInput(
        AudioStreamDescription::pcm16(8000, 2), [](AudioQueue&, AudioQueueBuffer*, uint32_t) {}, nullptr,
        RunLoop::kCommonModes, &status);
    EXPECT_FALSE(stereo);
    EXPECT_EQ(status, AudioStatus::UnsupportedFormat);
    EXPECT_FALSE(AudioQueue::newOutput(AudioStreamDescription::pcm16(8000), nullptr, nullptr,
                                       RunLoop::kCommonModes, &status));
    EXPECT_EQ(status, AudioStatus::InvalidParameter);

    // The missing microphone file is reported when the input queue is made, not left for the
    // start.
    AudioSystem::configure(AudioConfiguration::simulated("/nonexistent/mic.wav"));
    EXPECT_FALSE(AudioQueue::newInput(
        AudioStreamDescription::pcm16(8000), [](AudioQueue&, AudioQueueBuffer*, uint32_t) {}, nullptr,
        RunLoop::kCommonModes, &status));
    EXPECT_EQ(status, AudioStatus::FileNotFound);
    AudioSystem::configure(AudioConfiguration::simulated());

    auto a = AudioQueue::newOutput(
        AudioStreamDescription::pcm16(8000), [](AudioQueue&, AudioQueueBuffer*) {}, nullptr,
        RunLoop::kCommonModes);
    auto b = AudioQueue::newOutput(
        AudioStreamDescription::pcm16(8000), [](AudioQueue&, AudioQueueBuffer*) {}, nullptr,
        RunLoop::kCommonModes);
    ASSERT_TRUE(a && b);
    AudioQueueBuffer* buffer = nullptr;
    // One byte is less than a single 16-bit frame.
    EXPECT_EQ(a->allocateBuffer(1, &buffer), AudioStatus::InvalidParameter);
    ASSERT_EQ(a->allocateBuffer(100, &buffer), AudioStatus::Ok);
    // A buffer belongs to the queue that allocated it; another queue may neither play nor free it.
    EXPECT_EQ(b->enqueueBuffer(buffer), AudioStatus::BufferNotFromQueue);
    EXPECT_EQ(b->freeBuffer(buffer), AudioStatus::BufferNotFromQueue);
    // One byte more than the buffer holds. The full 100 bytes are accepted just after, so the
    // limit is the capacity itself.
    buffer->audioDataByteSize = 101;
    EXPECT_EQ(a->enqueueBuffer(buffer), AudioStatus::InvalidParameter);
    buffer->audioDataByteSize = 100;
    EXPECT_EQ(a->enqueueBuffer(buffer), AudioStatus::Ok);
    EXPECT_EQ(a->enqueueBuffer(buffer), AudioStatus::BufferAlreadyEnqueued);
    EXPECT_EQ(a->setVolume(1.5f), AudioStatus::InvalidParameter);
    EXPECT_EQ(a->freeBuffer(buffer), AudioStatus::Ok); // enqueued buffers may be freed
    EXPECT_EQ(a->dispose(), AudioStatus::Ok);
    // A second dispose is an error, unlike a second close of an AudioFile, which returns Ok.
    EXPECT_EQ(a->dispose(), AudioStatus::QueueDisposed);
    EXPECT_EQ(a->start(), AudioStatus::QueueDisposed);
    EXPECT_EQ(a->allocateBuffer(100, &buffer), AudioStatus::QueueDisposed);
}

TEST_F(AudioQueueTest, CallbacksRunOnlyInTheModeTheQueueWasCreatedWith) {
    std::vector<Delivery> got;
    auto queue = AudioQueue::newInput(
        AudioStreamDescription::pcm16(8000),
        [&](AudioQueue&, AudioQueueBuffer*, uint32_t packets) {
            got.push_back({{}, packets, 0});
        },
        nullptr, "recording-mode");
    // The callback doesn't enqueue the buffer again, so there is one delivery to expect and no
    // more.
    ASSERT_TRUE(queue);
    AudioQueueBuffer* buffer = nullptr;
    // 400 samples are 50 ms, so the 0.2 s run below would have been long enough in the right mode.
    queue->allocateBuffer(800, &buffer);
    queue->enqueueBuffer(buffer);
    queue->start();
    audiotest::runVirtual(0.2); // the default mode: the device's timer lives in the queue's mode
    EXPECT_TRUE(got.empty());
    auto loop = RunLoop::current();
    // Running the loop in the queue's own mode lets the delivery through. The other tests use the
    // common modes and need no such step.
    loop->runUntil([&] { return !got.empty(); }, 1.0, "recording-mode");
    EXPECT_EQ(got.size(), 1u);
}
