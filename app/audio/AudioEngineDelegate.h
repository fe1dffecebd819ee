#pragma once
// How the audio engine hands network audio out, pulls audio to play and
// reports the end of a network playback. Every call comes on the main thread.

#include "platform/foundation/Data.h"

#include <optional>

namespace app {

class AudioEngineDelegate {
public:
    virtual ~AudioEngineDelegate() = default;

    // One filled buffer of a network recording (8,000 bytes, one second at
    // 4,000 Hz; the last one of a recording is shorter).
    virtual void audioDataReadyToSend(const platform::Data& data) = 0;
    // A network playback ended: the delegate had no more audio, or the
    // playback was stopped (every stopAll reports it too).
    virtual void onNetworkPlaybackDidFinish() = 0;
    // The next 1 to maxLength bytes to play, removed from the delegate's
    // buffer; no value when nothing is left.
    virtual std::optional<platform::Data> getAudioDataWithMaxLength(unsigned maxLength) = 0;
    // Optional: a metering tick of a disk recording found a level above the
    // threshold. Returns false when the delegate does not implement it.
    virtual bool audioDetectedAboveThreshold() { return false; }
};

} // namespace app
