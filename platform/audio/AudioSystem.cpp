/*
 * Chooses between a real audio device and a simulated one for each stream. The settings come from
 * configure or, failing that, from the environment at first use, and they are kept with the
 * simulated speaker under one mutex. openStream copies both and opens the stream with the lock
 * released. In automatic mode a failed device is remembered, so later streams go straight to the
 * simulated one until configure is called again.
 */
#include "platform/audio/AudioSystem.h"
#include "platform/foundation/Mutex.h"

#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioLog.h"
#include "platform/audio/SimulatedSpeaker.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {
namespace {

struct SystemState {
    platform::Mutex mutex;
    std::optional<AudioConfiguration> configuration WT_GUARDED_BY(mutex);
    std::shared_ptr<SimulatedSpeaker> speaker WT_GUARDED_BY(mutex);
    bool deviceFailed WT_GUARDED_BY(mutex) = false; // automatic mode: no real device opened, so run headless
};

SystemState& state() {
    // Built on the first call, so it is ready even for code that runs during static
    // initialisation.
    static SystemState s;
    return s;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one look the same to the callers.
    return value ? value : "";
}

const AudioConfiguration& currentLocked(SystemState& s) WT_REQUIRES(s.mutex) {
    // An empty optional means nothing has been chosen yet. The speaker is made in the same step so
    // that it matches the configuration.
    if (!s.configuration) {
        s.configuration = AudioConfiguration::fromEnvironment();
        const auto& c = *s.configuration;
        if (!c.speakerFile.empty())
            s.speaker = std::make_shared<SimulatedSpeaker>(c.speakerFile, c.speakerSampleRate);
    }
    return *s.configuration;
}

} // namespace

AudioConfiguration AudioConfiguration::fromEnvironment() {
    AudioConfiguration c;
    const std::string backend = environment("WT_AUDIO_BACKEND");
    if (backend == "device" || backend == "sdl")
        c.backend = Backend::Device;
    else if (backend == "simulated" || backend == "sim" || backend == "headless")
        c.backend = Backend::Simulated;
    else if (!backend.empty() && backend != "auto")
        audioLog("unknown WT_AUDIO_BACKEND \"%s\", choosing automatically", backend.c_str());
    c.microphoneFile = environment("WT_AUDIO_MIC_FILE");
    c.speakerFile = environment("WT_AUDIO_SPEAKER_FILE");
    const std::string rate = environment("WT_AUDIO_SPEAKER_RATE");
    if (!rate.empty()) {
        // atoi gives 0 for text that is not a number, which falls below 1000 and is logged and
        // ignored like any other rate out of range.
        const int value = std::atoi(rate.c_str());
        if (value >= 1000 && value <= 192000)
            c.speakerSampleRate = value;
        else
            audioLog("ignoring WT_AUDIO_SPEAKER_RATE \"%s\"", rate.c_str());
    }
    return c;
}

AudioConfiguration AudioConfiguration::simulated(std::string microphoneFile, std::string speakerFile) {
    AudioConfiguration c;
    c.backend = Backend::Simulated;
    c.microphoneFile = std::move(microphoneFile);
    c.speakerFile = std::move(speakerFile);
    return c;
}

void AudioSystem::configure(const AudioConfiguration& configuration) {
    auto& s = state();
    platform::MutexLock lock(s.mutex);
    s.configuration = configuration;
    s.speaker =
        configuration.speakerFile.empty()
            ? nullptr
            : std::make_shared<SimulatedSpeaker>(configuration.speakerFile, configuration.speakerSampleRate);
    // A new configuration gives the real device another chance in automatic mode.
    s.deviceFailed = false;
}

AudioConfiguration AudioSystem::configuration() {
    auto& s = state();
    platform::MutexLock lock(s.mutex);
    return currentLocked(s);
}

std::unique_ptr<AudioDeviceStream> AudioSystem::openStream(const AudioDeviceRequest& request,
                                                           AudioStatus* status) {
    auto& s = state();
    // Local copies let the lock go before the device is opened, and the shared pointer keeps the
    // speaker alive if configure replaces it meanwhile.
    AudioConfiguration configuration;
    std::shared_ptr<SimulatedSpeaker> speaker;
    bool tryDevice;
    {
        platform::MutexLock lock(s.mutex);
        configuration = currentLocked(s);
        speaker = s.speaker;
        tryDevice = configuration.backend == AudioConfiguration::Backend::Device ||
                    (configuration.backend == AudioConfiguration::Backend::Automatic && !s.deviceFailed);
    }
    if (tryDevice) {
        AudioStatus opened = AudioStatus::Ok;
        if (auto stream = openSdlStream(request, &opened))
            return stream;
        // A device asked for by name has no fallback: its error goes to the caller. In automatic
        // mode that error is dropped and the simulated stream reports its own status.
        if (configuration.backend == AudioConfiguration::Backend::Device) {
            if (status)
                *status = opened;
            return nullptr;
        }
        bool firstFailure;
        {
            platform::MutexLock lock(s.mutex);
            // exchange returns the old flag, so when two threads fail together only the first sees
            // false and logs.
            firstFailure = !std::exchange(s.deviceFailed, true);
        }
        // Told with the lock let go: the log's sink may ask for the configuration.
        if (firstFailure)
            audioLog("no audio device opened; running headless with the simulated device");
    }
    return openSimulatedStream(request, configuration.microphoneFile, speaker, status);
}

long long AudioSystem::simulatedSpeakerFrames() {
    auto& s = state();
    platform::MutexLock lock(s.mutex);
    // Does not load the configuration: before first use, or without a speaker file, the count is
    // 0.
    return s.speaker ? s.speaker->framesWritten() : 0;
}

} // namespace platform
