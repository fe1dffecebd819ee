#pragma once
// Which device audio queues use. Real devices go through SDL (PulseAudio,
// PipeWire or ALSA, whatever the desktop has). The simulated device reads the
// microphone from a WAVE file (or hears silence) and writes the speaker to a
// WAVE file (or nowhere), paced by the platform clock, so headless runs and
// tests are deterministic on the virtual clock.
//
// The choice comes from the application (configure) or, by default, from the
// environment:
//   WT_AUDIO_BACKEND       "device", "simulated" or "auto" (the default: a
//                          real device when one opens, else the simulated one)
//   WT_AUDIO_MIC_FILE      WAVE file the simulated microphone reads
//   WT_AUDIO_SPEAKER_FILE  WAVE file the simulated speaker writes
//   WT_AUDIO_SPEAKER_RATE  its sample rate (default: the first queue's rate)

#include "platform/audio/AudioStatus.h"

#include <memory>
#include <string>

namespace platform {

class AudioDeviceStream;
struct AudioDeviceRequest;

struct AudioConfiguration {
    enum class Backend { Automatic, Device, Simulated };
    Backend backend = Backend::Automatic;
    std::string microphoneFile; // empty: the simulated microphone hears silence
    std::string speakerFile;    // empty: the simulated speaker plays nowhere
    int speakerSampleRate = 0;  // 0: the rate of the first output queue

    static AudioConfiguration fromEnvironment();
    static AudioConfiguration simulated(std::string microphoneFile = {}, std::string speakerFile = {});
};

class AudioSystem {
public:
    // Replaces the configuration for queues created from now on. The speaker
    // file of the previous simulated configuration is completed and closed
    // once the queues writing to it are gone.
    static void configure(const AudioConfiguration& configuration);
    static AudioConfiguration configuration();

    // Opens the device side of a new queue according to the configuration.
    static std::unique_ptr<AudioDeviceStream> openStream(const AudioDeviceRequest& request,
                                                         AudioStatus* status);

    // Frames written to the simulated speaker file so far (for tools and tests).
    static long long simulatedSpeakerFrames();
};

} // namespace platform
