#pragma once
// A player of one sound file (WAVE, AIFF or MP3), decoded whole when it is
// made. It plays through an output audio queue of its own, so several
// players sound together, on a real device or on the simulated one (paced
// by the platform clock). Stereo is mixed down to the queue's mono. Its
// "finished" callback runs on the main run loop after a natural end (all
// loops played), never after stop(). Main thread only.
#include "platform/audio/AudioDecoder.h"
#include "platform/foundation/Error.h"
#include "platform/runloop/SequenceAffinity.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

class AudioQueue;
struct AudioQueueBuffer;

class AudioPlayer : public std::enable_shared_from_this<AudioPlayer> {
public:
    using Finished = std::function<void(AudioPlayer& player, bool successfully)>;

    // Null, with an error when asked, for a file that is missing or cannot be decoded.
    static std::shared_ptr<AudioPlayer> fromFile(const std::string& path, ErrorPtr* error = nullptr);
    static std::shared_ptr<AudioPlayer> fromAudio(DecodedAudio audio, std::string path = {});
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    const std::string& path() const { return path_; }
    double duration() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "AudioPlayer");
        return duration_;
    }
    float volume() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "AudioPlayer");
        return volume_;
    }
    void setVolume(float volume);
    // Extra plays after the first; a negative count loops until stopped.
    int numberOfLoops() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "AudioPlayer");
        return loops_;
    }
    void setNumberOfLoops(int loops) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "AudioPlayer");
        loops_ = loops;
    }
    void setFinished(Finished finished) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "AudioPlayer");
        finished_ = std::move(finished);
    }

    // Starts (or restarts from the beginning); false when no output opened.
    bool play();
    void stop();
    bool isPlaying() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "AudioPlayer");
        return queue_ != nullptr;
    }

    // Players playing in the process now.
    static int playingCount();

    explicit AudioPlayer(std::string path) : path_(std::move(path)) {}

private:
    void refill(AudioQueue& queue, AudioQueueBuffer* buffer, bool played) WT_REQUIRES(sequence_);
    void ended() WT_REQUIRES(sequence_);

    WT_SEQUENCE_AFFINITY(sequence_);
    // Set once, at creation.
    const std::string path_;
    std::vector<int16_t> mono_ WT_GUARDED_BY(sequence_);
    double sampleRate_ WT_GUARDED_BY(sequence_) = 0;
    double duration_ WT_GUARDED_BY(sequence_) = 0;
    float volume_ WT_GUARDED_BY(sequence_) = 1;
    int loops_ WT_GUARDED_BY(sequence_) = 0;
    Finished finished_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<AudioQueue> queue_ WT_GUARDED_BY(sequence_);
    size_t position_ WT_GUARDED_BY(sequence_) = 0;
    int loopsLeft_ WT_GUARDED_BY(sequence_) = 0;
    int buffersOut_ WT_GUARDED_BY(sequence_) = 0;
};

} // namespace platform
