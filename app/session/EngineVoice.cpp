#include "app/audio/AudioEngine.h"
#include "app/session/NetworkVoice.h"

namespace session {

bool EngineVoice::isPlaying() const {
    return engine_->isPlaying();
}

void EngineVoice::startPlaying() {
    engine_->startPlayingFromNetwork();
}

void EngineVoice::startRecording() {
    engine_->startRecordingToNetwork();
}

void EngineVoice::stopRecording() {
    engine_->stopRecordingToNetwork();
}

void EngineVoice::stopAll() {
    engine_->stopAll();
}

} // namespace session
