// Real microphones and speakers through SDL's audio. The device is opened at
// the queue's own rate, 16-bit mono; SDL converts from whatever the hardware
// runs at, so 4,000 and 8,000 Hz queues work on any device. SDL calls back on
// its own thread, which only copies samples into or out of the queue's
// buffers; the buffers are handed back on the queue's run loop.

#include "platform/audio/AudioDevice.h"
#include "platform/foundation/Mutex.h"
#include "platform/audio/AudioLog.h"
#include "platform/audio/SdlAudio.h"
#include "platform/foundation/SdlLibrary.h"

#include <SDL.h>

#include <mutex>
#include <optional>
#include <string>

namespace platform {
namespace {

platform::Mutex sdlMutex;
int sdlUsers WT_GUARDED_BY(sdlMutex) = 0;

class SdlStream final : public AudioDeviceStream {
public:
    explicit SdlStream(std::shared_ptr<AudioQueueCore> core) : core_(std::move(core)) {}

    ~SdlStream() override {
        if (device_ != 0)
            WT_SDL(SDL_CloseAudioDevice)(device_); // waits for a callback in progress
        if (acquired_)
            sdlAudioRelease();
    }

    AudioStatus open(double rate) {
        if (!sdlAudioAcquire())
            return AudioStatus::DeviceUnavailable;
        acquired_ = true;
        SDL_AudioSpec want{};
        want.freq = int(rate);
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = rate > 16000 ? 1024 : 256;
        want.callback = &SdlStream::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        const int capture = core_->direction() == AudioQueueCore::Direction::Input ? 1 : 0;
        device_ = WT_SDL(SDL_OpenAudioDevice)(nullptr, capture, &want, &have, 0);
        if (device_ == 0) {
            audioLog("cannot open the %s: %s", capture ? "microphone" : "speaker", WT_SDL(SDL_GetError)());
            return AudioStatus::DeviceUnavailable;
        }
        const char* driver = WT_SDL(SDL_GetCurrentAudioDriver)();
        name_ = std::string(capture ? "microphone" : "speaker") + " (" + (driver ? driver : "?") + ")";
        return AudioStatus::Ok;
    }

    AudioStatus start() override {
        WT_SDL(SDL_PauseAudioDevice)(device_, 0);
        return AudioStatus::Ok;
    }

    void stop() override {
        WT_SDL(SDL_PauseAudioDevice)(device_, 1);
        // Taking the device's lock waits for a callback in progress to end.
        WT_SDL(SDL_LockAudioDevice)(device_);
        WT_SDL(SDL_UnlockAudioDevice)(device_);
    }

    std::string name() const override { return name_; }

private:
    static void callback(void* user, Uint8* stream, int length) {
        auto* self = static_cast<SdlStream*>(user);
        auto* samples = reinterpret_cast<int16_t*>(stream);
        const size_t count = size_t(length) / 2;
        if (self->core_->direction() == AudioQueueCore::Direction::Input)
            self->core_->capture(samples, count);
        else
            self->core_->render(samples, count);
    }

    std::shared_ptr<AudioQueueCore> core_;
    SDL_AudioDeviceID device_ = 0;
    bool acquired_ = false;
    std::string name_;
};

} // namespace

bool sdlAudioAcquire() {
    std::optional<std::string> failure;
    {
        platform::MutexLock lock(sdlMutex);
        if (sdlUsers == 0 && !sdlLibrary().available())
            failure = sdlLibrary().error();
        else if (sdlUsers == 0 && WT_SDL(SDL_InitSubSystem)(SDL_INIT_AUDIO) != 0)
            failure = WT_SDL(SDL_GetError)();
        else
            ++sdlUsers;
    }
    // Told with the lock let go: the log's sink may open audio itself.
    if (!failure)
        return true;
    audioLog("no audio driver: %s", failure->c_str());
    return false;
}

void sdlAudioRelease() {
    platform::MutexLock lock(sdlMutex);
    if (sdlUsers > 0 && --sdlUsers == 0)
        WT_SDL(SDL_QuitSubSystem)(SDL_INIT_AUDIO);
}

std::unique_ptr<AudioDeviceStream> openSdlStream(const AudioDeviceRequest& request, AudioStatus* status) {
    auto stream = std::make_unique<SdlStream>(request.core);
    if (const AudioStatus s = stream->open(request.sampleRate); s != AudioStatus::Ok) {
        if (status)
            *status = s;
        return nullptr;
    }
    return stream;
}

} // namespace platform
