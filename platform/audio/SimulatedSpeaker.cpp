/*
 * Appends played samples to one WAVE file that is created on the first non-empty write. A mutex
 * guards the rate, file, failure flag and frame count, so streams can share the speaker.
 */
#include "platform/audio/SimulatedSpeaker.h"

#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioLog.h"

namespace platform {

SimulatedSpeaker::SimulatedSpeaker(std::string path, int sampleRate)
    : path_(std::move(path)), rate_(sampleRate) {}

// Defined here because destroying the file pointer needs the complete AudioFile type, which the
// header only declares.
SimulatedSpeaker::~SimulatedSpeaker() = default;

double SimulatedSpeaker::rateFor(double queueRate) {
    platform::MutexLock lock(mutex_);
    // The first caller decides: with no rate configured, a first queue at 8000 Hz makes later ones
    // convert to 8000.
    if (rate_ <= 0)
        rate_ = queueRate;
    return rate_;
}

void SimulatedSpeaker::write(const int16_t* samples, size_t count) {
    AudioStatus created = AudioStatus::Ok, written = AudioStatus::Ok;
    {
        platform::MutexLock lock(mutex_);
        // After one failure later writes are dropped, so the error is logged once.
        if (failed_ || count == 0)
            return;
        if (!file_)
            file_ = AudioFile::create(path_, AudioStreamDescription::pcm16(rate_), &created);
        if (file_)
            written = file_->writePackets(file_->packetCount(), uint32_t(count), samples);
        failed_ = !file_ || written != AudioStatus::Ok;
        if (!failed_)
            frames_ += (long long)count;
    }
    // Told with the speaker's lock let go: the log's sink may ask for its frames.
    if (created != AudioStatus::Ok)
        audioLog("cannot create the speaker file %s: %s", path_.c_str(), describeAudioStatus(created));
    else if (written != AudioStatus::Ok)
        audioLog("cannot write the speaker file %s: %s; the speaker falls silent", path_.c_str(),
                 describeAudioStatus(written));
}

long long SimulatedSpeaker::framesWritten() const {
    platform::MutexLock lock(mutex_);
    return frames_;
}

} // namespace platform
