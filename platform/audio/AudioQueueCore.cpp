/*
 * Moves 16-bit samples between caller-supplied buffers and a device thread, with one mutex over
 * all the state. A buffer joins the back of enqueued_, is filled or played at the front while
 * headBytes_ tracks the progress, then moves to completed_ until the owner takes it. capture and
 * render call the listener after unlocking, and only if completed_ was empty when a buffer
 * finished, so whoever answers that call must take the whole list. Running output queues are also
 * counted across the process.
 */
#include "platform/audio/AudioQueueCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

std::atomic<int> AudioQueueCore::runningOutputs_{0};

AudioQueueCore::AudioQueueCore(Direction direction) : direction_(direction) {}

AudioQueueCore::~AudioQueueCore() {
    platform::MutexLock lock(mutex_);
    // An output queue destroyed while running must still leave the process-wide count.
    setRunningLocked(false);
}

int AudioQueueCore::runningOutputQueues() {
    return runningOutputs_.load();
}

void AudioQueueCore::setCompletionListener(std::function<void()> listener) {
    platform::MutexLock lock(mutex_);
    listener_ = std::move(listener);
}

void AudioQueueCore::setRunningLocked(bool running) {
    // Only a real change may reach the counter: a second start() in a row would otherwise count
    // the same queue twice.
    if (running == running_)
        return;
    running_ = running;
    if (direction_ == Direction::Output)
        runningOutputs_ += running ? 1 : -1;
}

AudioStatus AudioQueueCore::enqueue(AudioQueueBuffer* buffer) {
    platform::MutexLock lock(mutex_);
    // One generic lambda searches both lists, comparing the buffer inside a Completion or the bare
    // pointer. A finished buffer that has not been taken yet therefore still counts as enqueued.
    const auto isThis = [buffer](const auto& item) {
        if constexpr (std::is_same_v<std::decay_t<decltype(item)>, Completion>)
            return item.buffer == buffer;
        else
            return item == buffer;
    };
    if (std::any_of(enqueued_.begin(), enqueued_.end(), isThis) ||
        std::any_of(completed_.begin(), completed_.end(), isThis))
        return AudioStatus::BufferAlreadyEnqueued;
    // An input buffer starts empty whatever size its last use left. For output the size may equal
    // the capacity but not exceed it, since render reads that many bytes.
    if (direction_ == Direction::Input)
        buffer->audioDataByteSize = 0;
    else if (buffer->audioDataByteSize > buffer->audioDataBytesCapacity)
        return AudioStatus::InvalidParameter;
    enqueued_.push_back(buffer);
    return AudioStatus::Ok;
}

void AudioQueueCore::forget(AudioQueueBuffer* buffer) {
    platform::MutexLock lock(mutex_);
    // headBytes_ describes the front buffer only. If that one leaves, its successor must start
    // from byte 0; removing a buffer further back keeps the progress.
    if (!enqueued_.empty() && enqueued_.front() == buffer)
        headBytes_ = 0;
    std::erase(enqueued_, buffer);
    std::erase_if(completed_, [buffer](const Completion& c) { return c.buffer == buffer; });
}

void AudioQueueCore::start() {
    platform::MutexLock lock(mutex_);
    setRunningLocked(true);
    if (stopping_ && enqueued_.empty()) { // asked to stop before it started, with nothing to play
        stopping_ = false;
        setRunningLocked(false);
    }
}

// With nothing left to play, a running queue stops here; otherwise stopping_ stays set until
// render has emptied the queue.
void AudioQueueCore::beginDeferredStop() {
    platform::MutexLock lock(mutex_);
    // Before start the request waits: the queue plays what it holds, then stops.
    if (running_ && enqueued_.empty())
        setRunningLocked(false);
    else
        stopping_ = true;
}

std::vector<AudioQueueCore::Completion> AudioQueueCore::stopImmediately() {
    platform::MutexLock lock(mutex_);
    std::vector<Completion> handedBack;
    if (direction_ == Direction::Input) {
        // Finished buffers go first because they hold earlier audio than the head. A head with 640
        // bytes filled follows them as 320 packets.
        handedBack.swap(completed_);
        if (!enqueued_.empty() && headBytes_ >= 2) {
            AudioQueueBuffer* head = enqueued_.front();
            head->audioDataByteSize = headBytes_ - headBytes_ % 2;
            handedBack.push_back({head, head->audioDataByteSize / 2});
        }
    } else {
        completed_.clear();
    }
    enqueued_.clear();
    headBytes_ = 0;
    stopping_ = false;
    setRunningLocked(false);
    return handedBack;
}

// Swapping leaves completed_ empty, which is what lets the next finished buffer trigger the
// listener again.
std::vector<AudioQueueCore::Completion> AudioQueueCore::takeCompletions() {
    platform::MutexLock lock(mutex_);
    std::vector<Completion> out;
    out.swap(completed_);
    return out;
}

bool AudioQueueCore::isRunning() const {
    platform::MutexLock lock(mutex_);
    return running_;
}

bool AudioQueueCore::hasAudioToPlay() const {
    platform::MutexLock lock(mutex_);
    return running_ && !enqueued_.empty();
}

void AudioQueueCore::setVolume(float volume) {
    platform::MutexLock lock(mutex_);
    volume_ = volume;
}

float AudioQueueCore::volume() const {
    platform::MutexLock lock(mutex_);
    return volume_;
}

void AudioQueueCore::setMeteringEnabled(bool enabled) {
    platform::MutexLock lock(mutex_);
    // Only the change from off to on clears the meter, so enabling it again keeps what has built
    // up since the last reading.
    if (enabled && !metering_)
        meter_.reset();
    metering_ = enabled;
}

bool AudioQueueCore::meteringEnabled() const {
    platform::MutexLock lock(mutex_);
    return metering_;
}

float AudioQueueCore::readLevel() {
    platform::MutexLock lock(mutex_);
    return metering_ ? meter_.read() : 0.0f;
}

void AudioQueueCore::completeHeadLocked(uint32_t bytes, bool& notify) {
    AudioQueueBuffer* head = enqueued_.front();
    enqueued_.pop_front();
    headBytes_ = 0;
    if (direction_ == Direction::Input)
        head->audioDataByteSize = bytes;
    // Tested before the push, and kept once true, so several buffers finishing in one call cause a
    // single notification.
    notify = notify || completed_.empty();
    completed_.push_back({head, bytes / 2});
}

void AudioQueueCore::capture(const int16_t* frames, size_t count) {
    bool notify = false;
    std::function<void()> listener;
    {
        platform::MutexLock lock(mutex_);
        if (!running_)
            return;
        if (metering_)
            meter_.add(frames, count);
        // Frames may span buffers. With 640-byte buffers, 500 frames fill the first with 320 and
        // leave 180 in the next, so headBytes_ ends at 360.
        while (count > 0 && !enqueued_.empty()) {
            AudioQueueBuffer* head = enqueued_.front();
            // An odd last byte cannot hold a sample, so 7 bytes count as 6. A capacity under 2
            // gives n = 0 and completes at once, which keeps the loop moving.
            const uint32_t capacity = head->audioDataBytesCapacity - head->audioDataBytesCapacity % 2;
            const size_t n = std::min<size_t>(count, (capacity - headBytes_) / 2);
            std::memcpy(static_cast<uint8_t*>(head->audioData) + headBytes_, frames, n * 2);
            headBytes_ += uint32_t(n * 2);
            frames += n;
            count -= n;
            if (headBytes_ >= capacity)
                completeHeadLocked(headBytes_, notify);
        }
        // Copied under the lock and called after it is released, so the listener may call back
        // into this object or be replaced meanwhile.
        if (notify)
            listener = listener_;
    }
    if (listener)
        listener();
}

size_t AudioQueueCore::render(int16_t* out, size_t count) {
    bool notify = false;
    std::function<void()> listener;
    size_t produced = 0;
    {
        platform::MutexLock lock(mutex_);
        while (running_ && !enqueued_.empty()) {
            AudioQueueBuffer* head = enqueued_.front();
            const uint32_t size = head->audioDataByteSize - head->audioDataByteSize % 2;
            // Checked before the test for a full output, so a buffer whose last frame exactly
            // fills the request completes in this call, not the next.
            if (headBytes_ >= size) { // played out (or empty from the start)
                completeHeadLocked(head->audioDataByteSize, notify);
                continue;
            }
            if (produced == count)
                break;
            const size_t n = std::min<size_t>(count - produced, (size - headBytes_) / 2);
            const auto* src =
                reinterpret_cast<const int16_t*>(static_cast<const uint8_t*>(head->audioData) + headBytes_);
            for (size_t i = 0; i < n; ++i) {
                // Clamping must come before the cast, as converting an out-of-range float to
                // int16_t is undefined. A sample of 20000 at volume 2 becomes 40000 and is cut to
                // 32767.
                const float v = std::round(float(src[i]) * volume_);
                out[produced + i] = int16_t(std::clamp(v, -32768.0f, 32767.0f));
            }
            // The meter hears the samples after the volume is applied.
            if (metering_)
                meter_.add(out + produced, n);
            produced += n;
            headBytes_ += uint32_t(n * 2);
        }
        if (running_ && stopping_ && enqueued_.empty()) {
            stopping_ = false;
            setRunningLocked(false);
        }
        if (notify)
            listener = listener_;
    }
    std::fill(out + produced, out + count, int16_t(0));
    if (listener)
        listener();
    return produced;
}

size_t AudioQueueCore::framesToHeadBoundary() const {
    platform::MutexLock lock(mutex_);
    if (!running_ || enqueued_.empty())
        return 0;
    const AudioQueueBuffer* head = enqueued_.front();
    const uint32_t limit =
        direction_ == Direction::Input ? head->audioDataBytesCapacity : head->audioDataByteSize;
    const uint32_t even = limit - limit % 2;
    // The comparison keeps the unsigned subtraction from wrapping if the byte size was lowered
    // below what has been played. A limit of 641 with 600 bytes done gives (640 - 600) / 2 = 20
    // frames.
    return even > headBytes_ ? (even - headBytes_) / 2 : 0;
}

} // namespace platform
