#pragma once
// Audio queues: a stream of 16-bit mono PCM buffers from the microphone
// (input) or to the speaker (output) at the rate the caller asks for. The
// caller allocates buffers from the queue, enqueues them, and gets each one
// back through its callback when it is full (input) or played (output). The
// callbacks run on the run loop, and in the mode, given at creation; the
// samples move on the device's own thread (or, for the simulated device, on
// that run loop, paced by the platform clock).

#include "platform/audio/AudioQueueBuffer.h"
#include "platform/audio/AudioStatus.h"
#include "platform/audio/AudioStreamDescription.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class AudioDeviceStream;
class AudioQueueCore;
class RunLoop;

class AudioQueue : public std::enable_shared_from_this<AudioQueue> {
public:
    using InputCallback =
        std::function<void(AudioQueue& queue, AudioQueueBuffer* buffer, uint32_t packetCount)>;
    using OutputCallback = std::function<void(AudioQueue& queue, AudioQueueBuffer* buffer)>;

    // The format must be 16-bit mono linear PCM (AudioStreamDescription::pcm16).
    // A null loop means the current thread's run loop.
    static std::shared_ptr<AudioQueue> newInput(const AudioStreamDescription& format, InputCallback callback,
                                                std::shared_ptr<RunLoop> loop, const std::string& mode,
                                                AudioStatus* status = nullptr);
    static std::shared_ptr<AudioQueue> newOutput(const AudioStreamDescription& format,
                                                 OutputCallback callback, std::shared_ptr<RunLoop> loop,
                                                 const std::string& mode, AudioStatus* status = nullptr);
    ~AudioQueue();
    AudioQueue(const AudioQueue&) = delete;
    AudioQueue& operator=(const AudioQueue&) = delete;

    AudioStatus allocateBuffer(uint32_t capacityBytes, AudioQueueBuffer** out);
    // Frees a buffer of this queue, wherever it is (enqueued buffers leave the queue).
    AudioStatus freeBuffer(AudioQueueBuffer* buffer);
    AudioStatus enqueueBuffer(AudioQueueBuffer* buffer);

    AudioStatus start();
    // Immediate: stops now. An input queue hands back, through its callback
    // and before this returns, the buffers already filled and then the partly
    // filled one; an output queue drops what is enqueued. Deferred (output):
    // what is enqueued still plays, then the queue stops by itself.
    AudioStatus stop(bool immediate);
    // Stops at once without callbacks and frees every buffer. Afterwards every
    // call returns QueueDisposed. Safe from inside the queue's own callback.
    AudioStatus dispose();

    bool isRunning() const;
    bool isDisposed() const { return disposed_; }
    const AudioStreamDescription& format() const { return format_; }
    const std::string& deviceName() const { return deviceName_; }

    // Gain 0..1 applied to an output queue's samples.
    AudioStatus setVolume(float volume);
    float volume() const;

    AudioStatus setLevelMetering(bool enabled);
    // The average power, linear 0..1, of the audio since the previous reading.
    AudioStatus currentLevel(float* averagePower);

    // Output queues running in the process (one that drained after a deferred
    // stop no longer counts): lets tools wait for the speaker to fall silent.
    static int runningOutputQueues();

private:
    struct OwnedBuffer;
    AudioQueue(const AudioStreamDescription& format, std::shared_ptr<RunLoop> loop, std::string mode);
    static std::shared_ptr<AudioQueue> make(bool input, const AudioStreamDescription& format,
                                            InputCallback in, OutputCallback out,
                                            std::shared_ptr<RunLoop> loop, const std::string& mode,
                                            AudioStatus* status);
    void deliver(const std::vector<std::pair<AudioQueueBuffer*, uint32_t>>& done);
    OwnedBuffer* find(AudioQueueBuffer* buffer) const;

    const AudioStreamDescription format_;
    std::shared_ptr<RunLoop> loop_;
    const std::string mode_;
    InputCallback inputCallback_;
    OutputCallback outputCallback_;
    std::shared_ptr<AudioQueueCore> core_;
    std::unique_ptr<AudioDeviceStream> device_;
    std::string deviceName_;
    std::vector<std::unique_ptr<OwnedBuffer>> buffers_;
    bool disposed_ = false;
};

} // namespace platform
