#pragma once
// The simulated speaker: one WAVE file that everything played in the process
// is appended to, in the order it is played (gaps between playbacks are not
// recorded). Its rate is fixed by the configuration or by the first queue
// that plays. The file is valid on disk after every write. Internal.

#include "platform/foundation/Mutex.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class AudioFile;

class SimulatedSpeaker {
public:
    SimulatedSpeaker(std::string path, int sampleRate);
    ~SimulatedSpeaker();

    // The speaker's rate, fixed to `queueRate` if no rate was chosen yet.
    double rateFor(double queueRate);
    void write(const int16_t* samples, size_t count);
    long long framesWritten() const;

private:
    const std::string path_;
    mutable platform::Mutex mutex_;
    double rate_ WT_GUARDED_BY(mutex_);
    std::unique_ptr<AudioFile> file_ WT_GUARDED_BY(mutex_);
    bool failed_ WT_GUARDED_BY(mutex_) = false;
    long long frames_ WT_GUARDED_BY(mutex_) = 0;
};

} // namespace platform
