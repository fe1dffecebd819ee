#include "platform/audio/SimulatedSpeaker.h"

#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioLog.h"

namespace platform {

SimulatedSpeaker::SimulatedSpeaker(std::string path, int sampleRate)
    : path_(std::move(path)), rate_(sampleRate) {}

SimulatedSpeaker::~SimulatedSpeaker() = default;

double SimulatedSpeaker::rateFor(double queueRate) {
    platform::MutexLock lock(mutex_);
    if (rate_ <= 0)
        rate_ = queueRate;
    return rate_;
}

void SimulatedSpeaker::write(const int16_t* samples, size_t count) {
    platform::MutexLock lock(mutex_);
    if (failed_ || count == 0)
        return;
    if (!file_) {
        AudioStatus status = AudioStatus::Ok;
        file_ = AudioFile::create(path_, AudioStreamDescription::pcm16(rate_), &status);
        if (!file_) {
            failed_ = true;
            audioLog("cannot create the speaker file %s: %s", path_.c_str(), describeAudioStatus(status));
            return;
        }
    }
    if (const AudioStatus s = file_->writePackets(file_->packetCount(), uint32_t(count), samples);
        s != AudioStatus::Ok) {
        failed_ = true;
        audioLog("cannot write the speaker file %s: %s; the speaker falls silent", path_.c_str(),
                 describeAudioStatus(s));
        return;
    }
    frames_ += (long long)count;
}

long long SimulatedSpeaker::framesWritten() const {
    platform::MutexLock lock(mutex_);
    return frames_;
}

} // namespace platform
