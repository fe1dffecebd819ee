/*
 * Passes voice calls on to engine_, each after a check that it runs on the main thread. No playing
 * state is kept here: isPlaying asks the engine every time, and engine_ must be non-null before
 * the first call.
 */
#include "app/audio/AudioEngine.h"
#include "app/session/NetworkVoice.h"
#include "platform/runloop/SequenceAffinity.h"

namespace session {

bool EngineVoice::isPlaying() const {
    WT_ASSERT_ON_MAIN_THREAD("EngineVoice");
    return engine_->isPlaying();
}

void EngineVoice::startPlaying() {
    WT_ASSERT_ON_MAIN_THREAD("EngineVoice");
    engine_->startPlayingFromNetwork();
}

void EngineVoice::startRecording() {
    WT_ASSERT_ON_MAIN_THREAD("EngineVoice");
    engine_->startRecordingToNetwork();
}

void EngineVoice::stopRecording() {
    WT_ASSERT_ON_MAIN_THREAD("EngineVoice");
    engine_->stopRecordingToNetwork();
}

void EngineVoice::stopAll() {
    WT_ASSERT_ON_MAIN_THREAD("EngineVoice");
    engine_->stopAll();
}

} // namespace session
