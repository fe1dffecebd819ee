/*
 * Plays decoded sound by cycling a few small buffers through an output queue. fromAudio() mixes
 * the samples to mono; play() opens a queue, fills its buffers with refill() and starts it; the
 * queue's callback then passes each played buffer back to refill(). When no sound is left and no
 * buffer is out, a task on the main loop calls ended(), which stops the player and runs the
 * finished callback. A non-null queue_ is what marks the player as playing.
 */
#include "platform/audio/AudioPlayer.h"

#include "platform/audio/AudioQueue.h"
#include "platform/runloop/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace platform {
namespace {

constexpr double kBufferSeconds = 0.05;
constexpr int kBuffers = 3;
std::atomic<int> playing{0};

} // namespace

std::shared_ptr<AudioPlayer> AudioPlayer::fromFile(const std::string& path, ErrorPtr* error) {
    std::string why;
    auto audio = AudioDecoder::decodeFile(path, &why);
    if (!audio) {
        if (error)
            *error = Error::make(
                kFoundationErrorDomain, kFileReadCorruptFileError,
                Value::makeDictionary({{kLocalizedDescriptionKey, why}, {kFilePathErrorKey, path}}));
        return nullptr;
    }
    return fromAudio(std::move(*audio), path);
}

std::shared_ptr<AudioPlayer> AudioPlayer::fromAudio(DecodedAudio audio, std::string path) {
    auto player = std::make_shared<AudioPlayer>(std::move(path));
    WT_ASSERT_ON_SEQUENCE(player->sequence_, "AudioPlayer");
    const size_t frames = audio.frameCount();
    player->mono_.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        // Summed as int because two samples can exceed 16 bits: 30000 and 20000 add up to 50000,
        // and their average of 25000 fits again.
        int sum = 0;
        for (uint32_t c = 0; c < audio.channels; ++c)
            sum += audio.samples[i * audio.channels + c];
        player->mono_[i] = int16_t(sum / int(std::max<uint32_t>(audio.channels, 1)));
    }
    player->sampleRate_ = audio.sampleRate;
    player->duration_ = audio.durationSeconds();
    return player;
}

AudioPlayer::~AudioPlayer() {
    stop();
}

void AudioPlayer::setVolume(float volume) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "AudioPlayer");
    volume_ = std::clamp(volume, 0.0f, 1.0f);
    if (queue_)
        queue_->setVolume(volume_);
}

bool AudioPlayer::play() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "AudioPlayer");
    stop();
    if (sampleRate_ <= 0)
        return false;
    std::weak_ptr<AudioPlayer> weak = weak_from_this();
    auto queue = AudioQueue::newOutput(
        AudioStreamDescription::pcm16(sampleRate_),
        [weak](AudioQueue& q, AudioQueueBuffer* buffer) {
            auto self = weak.lock();
            if (!self)
                return;
            WT_ASSERT_ON_SEQUENCE(self->sequence_, "AudioPlayer");
            self->refill(q, buffer, true);
        },
        RunLoop::main(), RunLoop::kCommonModes);
    if (!queue)
        return false;
    queue->setVolume(volume_);
    // This state must be set before the buffers are filled, since refill() ignores any queue other
    // than queue_. loops_ is copied here, so changing it during playback takes effect at the next
    // play().
    position_ = 0;
    loopsLeft_ = loops_;
    buffersOut_ = 0;
    queue_ = queue;
    const uint32_t bytes = uint32_t(std::max(1.0, sampleRate_ * kBufferSeconds)) * 2;
    for (int i = 0; i < kBuffers; ++i) {
        AudioQueueBuffer* buffer = nullptr;
        if (queue->allocateBuffer(bytes, &buffer) != AudioStatus::Ok)
            break;
        refill(*queue, buffer, false);
    }
    // A sound without samples enqueues nothing and ends here. stop() would not do for this
    // cleanup: it lowers `playing`, which has not been raised yet.
    if (buffersOut_ == 0 || queue->start() != AudioStatus::Ok) {
        queue_.reset();
        queue->dispose();
        return false;
    }
    ++playing;
    return true;
}

void AudioPlayer::refill(AudioQueue& queue, AudioQueueBuffer* buffer, bool played) {
    if (&queue != queue_.get())
        return;
    if (played && buffersOut_ > 0)
        --buffersOut_;
    auto* out = static_cast<int16_t*>(buffer->audioData);
    const size_t capacity = buffer->audioDataBytesCapacity / 2;
    size_t filled = 0;
    // With room for 400 frames, a sound of 150 and one loop left, this copies 150, rewinds, copies
    // 150 more and breaks with 300 filled. A negative loopsLeft_ is not counted down, so it
    // rewinds without end; the empty() test keeps that from spinning on no samples.
    while (filled < capacity && !mono_.empty()) {
        if (position_ == mono_.size()) {
            if (loopsLeft_ == 0)
                break;
            if (loopsLeft_ > 0)
                --loopsLeft_;
            position_ = 0;
        }
        const size_t n = std::min(capacity - filled, mono_.size() - position_);
        std::memcpy(out + filled, mono_.data() + position_, n * 2);
        filled += n;
        position_ += n;
    }
    if (filled > 0) {
        buffer->audioDataByteSize = uint32_t(filled * 2);
        if (queue.enqueueBuffer(buffer) == AudioStatus::Ok) {
            ++buffersOut_;
            return;
        }
    }
    if (buffersOut_ == 0 && queue_) {
        // Everything has played: the end comes on a later turn, outside the queue's callback.
        std::weak_ptr<AudioPlayer> weak = weak_from_this();
        // The raw queue pointer is compared but not dereferenced. A stop() before this task runs
        // leaves queue_ null, so no finished callback follows.
        RunLoop::main()->perform([weak, queue = queue_.get()] {
            auto self = weak.lock();
            if (!self)
                return;
            WT_ASSERT_ON_SEQUENCE(self->sequence_, "AudioPlayer");
            if (self->queue_.get() == queue)
                self->ended();
        });
    }
}

void AudioPlayer::ended() {
    auto self = shared_from_this(); // the callback may release the last owner
    // Stopping first means the callback sees isPlaying() false and may call play() again.
    stop();
    if (finished_)
        finished_(*this, true);
}

void AudioPlayer::stop() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "AudioPlayer");
    if (!queue_)
        return;
    auto queue = std::move(queue_);
    queue_.reset();
    queue->dispose();
    --playing;
}

int AudioPlayer::playingCount() {
    return playing.load();
}

} // namespace platform
