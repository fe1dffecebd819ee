#pragma once
// The one object through which the application records the microphone and
// plays recorded voice, half-duplex. It records into a WAVE file (the
// characters at 44,100 Hz, the voice message at 8,000 Hz) with level
// metering and trim analysis, or into one-second 4,000 Hz buffers handed to
// its delegate (the multi-player talk button); it plays that file, or audio
// pulled from its delegate in quarter-second slices. Main thread only (its
// entry points, getters and callbacks check their thread in debug builds,
// and its state is the sequence's for the lock analysis): the
// queues' callbacks and the metering timer run on the run loop that was
// current when a road started.

#include "app/audio/AudioEngineDelegate.h"
#include "platform/foundation/URL.h"
#include "platform/runloop/SequenceAffinity.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class AudioFile;
class AudioQueue;
struct AudioQueueBuffer;
class Timer;
} // namespace platform

namespace app {

class AudioEngine {
public:
    // The level above which a metering tick counts as sound.
    static constexpr float kLevelThreshold = 0.05f;
    static constexpr double kMeteringInterval = 1.0 / 30.0;
    static constexpr const char* kAudioLevelNotification = "AudioLevel";

    explicit AudioEngine(const std::string& recordingPath);
    // Stops whatever runs, without telling the delegate; a disk recording
    // keeps its last partial second.
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    void setDelegate(std::weak_ptr<AudioEngineDelegate> delegate);
    std::shared_ptr<AudioEngineDelegate> delegate() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
        return delegate_.lock();
    }

    // The recording file, as an absolute file URL.
    platform::URL getFileURL() const;
    bool isRecording() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
        return record_.running;
    }
    bool isPlaying() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
        return play_.running;
    }

    bool highQualityRecording() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
        return highQualityRecording_;
    }
    void setHighQualityRecording(bool value) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
        highQualityRecording_ = value;
    }
    float startTrimTime() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
        return startTrimTime_;
    }
    float endTrimTime() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
        return endTrimTime_;
    }
    bool clipWasSilent() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
        return clipWasSilent_;
    }
    const std::vector<float>& recordingLevels() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
        return recordingLevels_;
    }

    void startRecordingToDisk();
    void stopRecordingToDisk();
    void startPlayingFromDisk();
    void stopPlayingFromDisk();
    void startRecordingToNetwork();
    void stopRecordingToNetwork();
    void startPlayingFromNetwork();
    void stopPlayingFromNetwork();
    // Stops every road whatever the state; always reports the end of a
    // network playback to the delegate and recomputes the trim values.
    void stopAll();

    // While playing (and not recording): the playback volume, 0..1.
    void setVolume(float volume);

    // One metering tick (the timer's action).
    void checkLevels();
    // The index of the first level strictly above the threshold; when there
    // is none, marks the clip silent and returns 0.
    unsigned indexOfFirstElementOfArray(const std::vector<float>& levels, float threshold);

    // Encodes Documents/recording.wav to Documents/recording.mp3. Nothing in
    // the application calls it. Returns false (and logs why) on failure.
    bool toMp3();

private:
    struct QueueState;
    enum class Road { None, Disk, Network };

    struct Operation;
    static const Operation kOperations[8];
    void runOperation(const Operation& operation);

    void _startRecordingToDisk() WT_REQUIRES(sequence_);
    void _stopRecordingToDisk() WT_REQUIRES(sequence_);
    void _startRecordingToNetwork() WT_REQUIRES(sequence_);
    void _stopRecordingToNetwork() WT_REQUIRES(sequence_);
    void _startPlaybackFromDisk() WT_REQUIRES(sequence_);
    void _stopPlaybackFromDisk() WT_REQUIRES(sequence_);
    void _startPlaybackFromNetwork() WT_REQUIRES(sequence_);
    void _stopPlaybackFromNetwork() WT_REQUIRES(sequence_);

    void release(QueueState& state) WT_REQUIRES(sequence_);
    bool startInputQueue(Road road, double sampleRate, uint32_t bufferBytes) WT_REQUIRES(sequence_);
    bool createOutputQueue(Road road, double sampleRate) WT_REQUIRES(sequence_);
    void diskInputCallback(platform::AudioQueue& queue, platform::AudioQueueBuffer* buffer,
                           uint32_t packetCount);
    void networkInputCallback(platform::AudioQueue& queue, platform::AudioQueueBuffer* buffer,
                              uint32_t packetCount);
    // Both return false when the fill ended the playback.
    bool diskOutputCallback(platform::AudioQueue& queue, platform::AudioQueueBuffer* buffer);
    bool networkOutputCallback(platform::AudioQueue& queue, platform::AudioQueueBuffer* buffer);
    bool primeAndStartPlayback(uint32_t bufferBytes,
                               bool (AudioEngine::*fill)(platform::AudioQueue&, platform::AudioQueueBuffer*))
        WT_REQUIRES(sequence_);
    void freePlaybackBuffer(platform::AudioQueue& queue, platform::AudioQueueBuffer* buffer) WT_REQUIRES(sequence_);
    void analyseRecording() WT_REQUIRES(sequence_);

    struct QueueState {
        double sampleRate = 0;
        std::shared_ptr<platform::AudioQueue> queue;
        platform::AudioQueueBuffer* buffers[3] = {};
        std::unique_ptr<platform::AudioFile> audioFile;
        int64_t currentPacket = 0;
        bool running = false;   // `recording` or `playing`
        Road road = Road::None; // which road the queue and file belong to
        bool fileFailed = false;
    };

    WT_SEQUENCE_AFFINITY(sequence_);
    std::weak_ptr<AudioEngineDelegate> delegate_ WT_GUARDED_BY(sequence_);
    // Set once, at creation.
    platform::URL fileURL_;
    std::string recordingFile_; // fileURL_'s path
    bool highQualityRecording_ WT_GUARDED_BY(sequence_) = true;
    float startTrimTime_ WT_GUARDED_BY(sequence_) = 0;
    float endTrimTime_ WT_GUARDED_BY(sequence_) = 0;
    bool clipWasSilent_ WT_GUARDED_BY(sequence_) = false;
    std::shared_ptr<platform::Timer> recordingLevelTimer_ WT_GUARDED_BY(sequence_);
    std::vector<float> recordingLevels_ WT_GUARDED_BY(sequence_);
    QueueState record_ WT_GUARDED_BY(sequence_);
    QueueState play_ WT_GUARDED_BY(sequence_);
};

} // namespace app
