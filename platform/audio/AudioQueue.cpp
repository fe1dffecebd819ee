/*
 * Ties together the client's buffers, an AudioQueueCore that tracks the enqueued ones, and a
 * device stream that shares this core. Enqueued buffers go to the core and the device is told;
 * when the core reports completions, a task on the queue's run loop and mode collects them and
 * deliver() calls the client back. An immediate stop() delivers directly instead, before it
 * returns. dispose() is final: it sets disposed_, which most methods test first, and frees the
 * buffers.
 */
#include "platform/audio/AudioQueue.h"

#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioSystem.h"
#include "platform/runloop/RunLoop.h"

#include <algorithm>

namespace platform {

namespace {
// 64 MiB, or 67108864 bytes, for a single buffer.
constexpr uint32_t kMaxBufferBytes = 64u << 20;

void setQueueStatus(AudioStatus* out, AudioStatus value) {
    if (out)
        *out = value;
}
} // namespace

// The address of `buffer` is the handle clients hold. Each OwnedBuffer is allocated on its own, so
// handles stay valid while buffers_ grows.
struct AudioQueue::OwnedBuffer {
    AudioQueueBuffer buffer;
    std::vector<uint8_t> storage;
};

AudioQueue::AudioQueue(const AudioStreamDescription& format, std::shared_ptr<RunLoop> loop, std::string mode)
    : format_(format), loop_(std::move(loop)), mode_(std::move(mode)) {}

AudioQueue::~AudioQueue() {
    dispose();
}

std::shared_ptr<AudioQueue> AudioQueue::newInput(const AudioStreamDescription& format, InputCallback callback,
                                                 std::shared_ptr<RunLoop> loop, const std::string& mode,
                                                 AudioStatus* status) {
    return make(true, format, std::move(callback), nullptr, std::move(loop), mode, status);
}

std::shared_ptr<AudioQueue> AudioQueue::newOutput(const AudioStreamDescription& format,
                                                  OutputCallback callback, std::shared_ptr<RunLoop> loop,
                                                  const std::string& mode, AudioStatus* status) {
    return make(false, format, nullptr, std::move(callback), std::move(loop), mode, status);
}

std::shared_ptr<AudioQueue> AudioQueue::make(bool input, const AudioStreamDescription& format,
                                             InputCallback in, OutputCallback out,
                                             std::shared_ptr<RunLoop> loop, const std::string& mode,
                                             AudioStatus* status) {
    // Just mono 16-bit PCM from 1000 to 192000 Hz passes, so one frame is 2 bytes.
    if (!format.isPcm16() || format.channelsPerFrame != 1 || format.sampleRate < 1000 ||
        format.sampleRate > 192000) {
        setQueueStatus(status, AudioStatus::UnsupportedFormat);
        return nullptr;
    }
    if ((input && !in) || (!input && !out) || mode.empty()) {
        setQueueStatus(status, AudioStatus::InvalidParameter);
        return nullptr;
    }
    if (!loop)
        loop = RunLoop::current();
    std::shared_ptr<AudioQueue> queue(new AudioQueue(format, loop, mode));
    queue->inputCallback_ = std::move(in);
    queue->outputCallback_ = std::move(out);
    const auto direction = input ? AudioQueueCore::Direction::Input : AudioQueueCore::Direction::Output;
    queue->core_ = std::make_shared<AudioQueueCore>(direction);

    // Filled or played buffers are handed back on the queue's loop and mode.
    std::weak_ptr<AudioQueue> weak = queue;
    // The listener holds the queue weakly, because the queue owns the core and the core keeps the
    // listener: a strong pointer would form a cycle and the queue would not be destroyed.
    queue->core_->setCompletionListener([weak, loop, mode] {
        loop->perform(
            [weak] {
                // The queue may have been released or disposed of between posting this task and
                // its turn on the loop.
                auto self = weak.lock();
                if (!self || self->disposed_)
                    return;
                std::vector<std::pair<AudioQueueBuffer*, uint32_t>> done;
                for (const auto& c : self->core_->takeCompletions())
                    done.emplace_back(c.buffer, c.packetCount);
                self->deliver(done);
            },
            mode);
    });

    AudioStatus opened = AudioStatus::Ok;
    queue->device_ =
        AudioSystem::openStream({direction, format.sampleRate, queue->core_, loop, mode}, &opened);
    if (!queue->device_) {
        queue->core_->setCompletionListener(nullptr);
        setQueueStatus(status, opened);
        return nullptr;
    }
    // Copied now because dispose() destroys the device.
    queue->deviceName_ = queue->device_->name();
    setQueueStatus(status, AudioStatus::Ok);
    return queue;
}

void AudioQueue::deliver(const std::vector<std::pair<AudioQueueBuffer*, uint32_t>>& done) {
    auto self = shared_from_this(); // a callback may dispose of the queue and drop the last owner
    for (const auto& [buffer, packets] : done) {
        // Tested afresh for each buffer, since the callback before may have disposed of the queue
        // and freed the memory these pointers refer to.
        if (disposed_ || !find(buffer))
            return;
        if (inputCallback_)
            inputCallback_(*this, buffer, packets);
        else
            outputCallback_(*this, buffer);
    }
}

// Compares addresses without dereferencing the argument, so a null or foreign pointer simply
// yields null. The search is linear in the number of buffers.
AudioQueue::OwnedBuffer* AudioQueue::find(AudioQueueBuffer* buffer) const {
    for (const auto& owned : buffers_)
        if (&owned->buffer == buffer)
            return owned.get();
    return nullptr;
}

AudioStatus AudioQueue::allocateBuffer(uint32_t capacityBytes, AudioQueueBuffer** out) {
    if (disposed_)
        return AudioStatus::QueueDisposed;
    // The minimum of 2 bytes is one frame of 16-bit mono.
    if (out == nullptr || capacityBytes < 2 || capacityBytes > kMaxBufferBytes)
        return AudioStatus::InvalidParameter;
    auto owned = std::make_unique<OwnedBuffer>();
    owned->storage.assign(capacityBytes, 0);
    // This pointer lasts until freeBuffer() or dispose(), as the storage is not resized after this
    // point.
    owned->buffer.audioData = owned->storage.data();
    owned->buffer.audioDataBytesCapacity = capacityBytes;
    *out = &owned->buffer;
    buffers_.push_back(std::move(owned));
    return AudioStatus::Ok;
}

AudioStatus AudioQueue::freeBuffer(AudioQueueBuffer* buffer) {
    if (disposed_)
        return AudioStatus::QueueDisposed;
    const auto it = std::find_if(buffers_.begin(), buffers_.end(),
                                 [buffer](const auto& owned) { return &owned->buffer == buffer; });
    if (it == buffers_.end())
        return AudioStatus::BufferNotFromQueue;
    // The core is told before the memory goes, while the pointer is still valid.
    core_->forget(buffer);
    buffers_.erase(it);
    return AudioStatus::Ok;
}

AudioStatus AudioQueue::enqueueBuffer(AudioQueueBuffer* buffer) {
    if (disposed_)
        return AudioStatus::QueueDisposed;
    if (!find(buffer))
        return AudioStatus::BufferNotFromQueue;
    // The buffer enters the core before the device is notified, so that the device can find it
    // there.
    if (const AudioStatus s = core_->enqueue(buffer); s != AudioStatus::Ok)
        return s;
    device_->buffersChanged();
    return AudioStatus::Ok;
}

AudioStatus AudioQueue::start() {
    if (disposed_)
        return AudioStatus::QueueDisposed;
    if (core_->isRunning())
        return AudioStatus::Ok;
    // The core starts first, so it is already running when the device begins to move samples; if
    // the device fails, the core is stopped again.
    core_->start();
    if (const AudioStatus s = device_->start(); s != AudioStatus::Ok) {
        core_->stopImmediately();
        return s;
    }
    return AudioStatus::Ok;
}

AudioStatus AudioQueue::stop(bool immediate) {
    if (disposed_)
        return AudioStatus::QueueDisposed;
    // Only an output queue can stop in the deferred way, which leaves the device running for now.
    // An input queue stops at once whatever `immediate` says.
    if (!immediate && core_->direction() == AudioQueueCore::Direction::Output) {
        core_->beginDeferredStop();
        device_->buffersChanged();
        return AudioStatus::Ok;
    }
    // The device stops first because that brings the stream up to the present; the core then hands
    // back its buffers with those last samples counted.
    device_->stop();
    std::vector<std::pair<AudioQueueBuffer*, uint32_t>> done;
    for (const auto& c : core_->stopImmediately())
        done.emplace_back(c.buffer, c.packetCount);
    // The callbacks run inside this call, not on a later turn of the loop, so a client must be
    // ready for them before stop() returns.
    deliver(done);
    return AudioStatus::Ok;
}

AudioStatus AudioQueue::dispose() {
    if (disposed_)
        return AudioStatus::QueueDisposed;
    // Set before anything is torn down, so that completion tasks already posted return without
    // touching the buffers.
    disposed_ = true;
    // The device is null when make() failed to open one and the queue is being destroyed.
    if (device_)
        device_->stop();
    device_.reset(); // a real device's thread is joined here, before the buffers go
    if (core_) {
        core_->setCompletionListener(nullptr);
        // The returned buffers are dropped on purpose: unlike stop(), dispose() makes no client
        // callbacks. The core itself stays, which is why volume() still works afterwards.
        core_->stopImmediately();
    }
    buffers_.clear();
    return AudioStatus::Ok;
}

bool AudioQueue::isRunning() const {
    return !disposed_ && core_->isRunning();
}

AudioStatus AudioQueue::setVolume(float volume) {
    if (disposed_)
        return AudioStatus::QueueDisposed;
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(volume >= 0.0f && volume <= 1.0f))
        return AudioStatus::InvalidParameter;
    core_->setVolume(volume);
    return AudioStatus::Ok;
}

float AudioQueue::volume() const {
    return core_->volume();
}

AudioStatus AudioQueue::setLevelMetering(bool enabled) {
    if (disposed_)
        return AudioStatus::QueueDisposed;
    core_->setMeteringEnabled(enabled);
    return AudioStatus::Ok;
}

AudioStatus AudioQueue::currentLevel(float* averagePower) {
    if (disposed_)
        return AudioStatus::QueueDisposed;
    if (averagePower == nullptr || !core_->meteringEnabled())
        return AudioStatus::InvalidParameter;
    // The simulated device moves samples lazily, so it is brought up to the present before the
    // level is read; otherwise the reading could be stale.
    device_->pump();
    *averagePower = core_->readLevel();
    return AudioStatus::Ok;
}

int AudioQueue::runningOutputQueues() {
    return AudioQueueCore::runningOutputQueues();
}

} // namespace platform
