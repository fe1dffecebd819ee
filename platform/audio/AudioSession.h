#pragma once
// The process's audio session: permission to record and the output volume.
//
// Linux has no per-application microphone permission: the answer is "granted"
// unless the application, a test or WT_AUDIO_RECORD_PERMISSION=denied says
// otherwise. As on the phone, the answer arrives on another thread (the
// session's own), never inside the request.
//
// The output volume is the session's own 0..1 level (WT_AUDIO_OUTPUT_VOLUME
// sets its start value, default 1). The simulated speaker applies it; changes
// are reported to observers on the session's thread.

#include "platform/audio/AudioStatus.h"

#include <functional>
#include <memory>

namespace platform {

class AudioSession {
public:
    static AudioSession& shared();

    AudioStatus setActive(bool active);
    bool isActive() const;

    void requestRecordPermission(std::function<void(bool granted)> answer);
    void setRecordPermissionGranted(bool granted);

    float outputVolume() const;
    // Clamped to 0..1. Observers hear of a change (not of an equal value).
    void setOutputVolume(float volume);
    int addOutputVolumeObserver(std::function<void(float volume)> observer);
    void removeOutputVolumeObserver(int token);

    // Waits until every answer and notification already asked for has been
    // delivered (for tests and orderly shut-down). Called from an answer or an
    // observer (on the session's thread), it delivers the ones queued behind
    // the caller there and then, in order, instead of waiting for itself.
    void drain();

    ~AudioSession();

private:
    AudioSession();
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform
