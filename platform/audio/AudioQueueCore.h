#pragma once
// The state an audio queue shares with the thread that moves its samples:
// the buffers enqueued, the partly filled or played head buffer, the buffers
// done and waiting to be handed back on the queue's run loop, volume and level
// meter. Every method locks; the device side only copies samples in or out.
// Internal to the module.

#include "platform/foundation/Mutex.h"
#include "platform/audio/AudioQueueBuffer.h"
#include "platform/audio/AudioStatus.h"
#include "platform/audio/LevelMeter.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

class AudioQueueCore {
public:
    enum class Direction { Input, Output };
    struct Completion {
        AudioQueueBuffer* buffer;
        uint32_t packetCount;
    };

    explicit AudioQueueCore(Direction direction);
    ~AudioQueueCore();

    Direction direction() const { return direction_; }

    // Called (from any thread, possibly with the samples still flowing) when
    // completions start to wait; the queue posts their delivery to its loop.
    void setCompletionListener(std::function<void()> listener);

    // --- owner side (the queue's run loop) ---
    AudioStatus enqueue(AudioQueueBuffer* buffer);
    void forget(AudioQueueBuffer* buffer); // a freed buffer leaves every list
    void start();
    // Output: keep playing what is enqueued, then stop by itself (asked
    // before start, it applies once the queue starts).
    void beginDeferredStop();
    // Stops at once. An input queue hands back, in order, the buffers done but
    // not yet delivered and then the partly filled head buffer (when it holds
    // at least one frame); an output queue drops what it had.
    std::vector<Completion> stopImmediately();
    std::vector<Completion> takeCompletions();
    bool isRunning() const;
    bool hasAudioToPlay() const;

    void setVolume(float volume);
    float volume() const;
    void setMeteringEnabled(bool enabled);
    bool meteringEnabled() const;
    float readLevel();

    // --- device side ---
    // Input: stores captured frames in the enqueued buffers, completing each
    // one that fills. Frames with no buffer to go to are metered and dropped.
    void capture(const int16_t* frames, size_t count) WT_EXCLUDES(mutex_);
    // Output: copies up to `count` frames of enqueued audio (volume applied)
    // to `out`, silence after them; returns the frames of real audio.
    size_t render(int16_t* out, size_t count) WT_EXCLUDES(mutex_);
    // Frames until the head buffer is full (input) or played out (output);
    // 0 when nothing is enqueued or the queue is not running.
    size_t framesToHeadBoundary() const;

    // How many output queues are running in the process (ended playbacks drop out).
    static int runningOutputQueues();

private:
    void completeHeadLocked(uint32_t bytes, bool& notify) WT_REQUIRES(mutex_);
    void setRunningLocked(bool running) WT_REQUIRES(mutex_);

    const Direction direction_;
    mutable platform::Mutex mutex_;
    std::deque<AudioQueueBuffer*> enqueued_ WT_GUARDED_BY(mutex_);
    uint32_t headBytes_ WT_GUARDED_BY(mutex_) = 0; // bytes filled or played of enqueued_.front()
    std::vector<Completion> completed_ WT_GUARDED_BY(mutex_);
    bool running_ WT_GUARDED_BY(mutex_) = false;
    bool stopping_ WT_GUARDED_BY(mutex_) = false;
    float volume_ WT_GUARDED_BY(mutex_) = 1.0f;
    bool metering_ WT_GUARDED_BY(mutex_) = false;
    LevelMeter meter_ WT_GUARDED_BY(mutex_);
    std::function<void()> listener_ WT_GUARDED_BY(mutex_);
    static std::atomic<int> runningOutputs_;
};

} // namespace platform
