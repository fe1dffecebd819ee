#pragma once
// The network side of the audio engine as the session drives it: playing the
// received voice, streaming the microphone, stopping everything. The
// application's is the audio engine (EngineVoice); tests give the session one
// of their own. The engine's reports (a filled buffer to send, a request for
// voice to play, the end of a playback) reach the session through its owner.
// Main thread only.

#include <memory>

namespace app {
class AudioEngine;
}

namespace session {

class NetworkVoice {
public:
    virtual ~NetworkVoice() = default;
    virtual bool isPlaying() const = 0;
    // Starts playing the received voice; may report the end of the playback before it returns.
    virtual void startPlaying() = 0;
    virtual void startRecording() = 0;
    // Hands over the last, partly filled buffer before it returns.
    virtual void stopRecording() = 0;
    // Stops everything; the end of a playback is reported even when nothing played.
    virtual void stopAll() = 0;
};

// The audio engine's network recording and playback.
class EngineVoice : public NetworkVoice {
public:
    explicit EngineVoice(std::shared_ptr<app::AudioEngine> engine) : engine_(std::move(engine)) {}
    bool isPlaying() const override;
    void startPlaying() override;
    void startRecording() override;
    void stopRecording() override;
    void stopAll() override;

private:
    std::shared_ptr<app::AudioEngine> engine_;
};

} // namespace session
