#pragma once
// The device side of an audio queue: what moves samples between the queue's
// buffers and a microphone or speaker. Two back ends implement it: real
// devices through SDL, and the simulated device (WAVE file in, WAVE file out,
// paced by the platform clock). Internal to the module.

#include "platform/audio/AudioQueueCore.h"
#include "platform/audio/AudioStatus.h"

#include <memory>
#include <string>

namespace platform {

class RunLoop;

class AudioDeviceStream {
public:
    virtual ~AudioDeviceStream() = default;
    virtual AudioStatus start() = 0;
    // Brings the stream up to the present, then stops moving samples.
    virtual void stop() = 0;
    // Brings the stream up to the present (the simulated device moves
    // samples lazily; a real device does it on its own thread).
    virtual void pump() {}
    // A buffer was enqueued or a deferred stop began.
    virtual void buffersChanged() {}
    virtual std::string name() const = 0;
};

struct AudioDeviceRequest {
    AudioQueueCore::Direction direction;
    double sampleRate;
    std::shared_ptr<AudioQueueCore> core;
    std::shared_ptr<RunLoop> loop;
    std::string mode;
};

class SimulatedSpeaker;
// The simulated device: the microphone reads `microphoneFile` (silence when
// empty); the speaker writes to `speaker` (nowhere when null).
std::unique_ptr<AudioDeviceStream> openSimulatedStream(const AudioDeviceRequest& request,
                                                       const std::string& microphoneFile,
                                                       std::shared_ptr<SimulatedSpeaker> speaker,
                                                       AudioStatus* status);
std::unique_ptr<AudioDeviceStream> openSdlStream(const AudioDeviceRequest& request, AudioStatus* status);

} // namespace platform
