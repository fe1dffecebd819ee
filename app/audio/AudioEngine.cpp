/*
 * Records and plays 16-bit mono PCM, with either a file or the delegate at the other end, through
 * platform audio queues. Public starts and stops pass one table-driven gate that refuses them
 * while the opposite direction runs; the internal operations behind it set up or tear down one
 * state for recording and one for playback. Once started, the queues drive the work: a callback
 * fills or empties a buffer and queues it again until a stop or the end of the data. The states
 * have no locks, so starts, stops and callbacks must share one sequence.
 */
#include "app/audio/AudioEngine.h"

#include "app/audio/EngineLog.h"
#include "app/audio/LevelNumber.h"
#include "app/audio/Mp3Export.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioQueue.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"

#include <algorithm>
#include <cstring>

namespace app {

using platform::AudioQueue;
using platform::AudioQueueBuffer;
using platform::AudioStatus;
using platform::AudioStreamDescription;

namespace {

constexpr double kHighQualityRate = 44100;
constexpr double kVoiceMessageRate = 8000;
constexpr double kNetworkRate = 4000;
// One second of network audio: 4000 samples of two bytes.
constexpr uint32_t kNetworkBufferBytes = 8000;
constexpr int kBufferCount = 3;

} // namespace

// The eight public start and stop operations share one shape: a refusal when
// the other direction runs, nothing when there is nothing to do, otherwise a
// log line and the internal operation.
struct AudioEngine::Operation {
    // Decides what counts as nothing to do: a start is idle when its side already runs on either
    // road, a stop when its side does not run on this road.
    bool starts;
    // Selects which of the two states is the operation's own; the other one is what causes a
    // refusal.
    bool recordingSide;
    Road road;
    const char* refusal;
    const char* announcement;
    void (AudioEngine::*run)();
};

// The public methods pick their row by number, so the order of the rows must match the indices
// they pass to runOperation.
const AudioEngine::Operation AudioEngine::kOperations[8] = {
    {true, true, Road::Disk, "Can't start recording, currently playing\n", "Starting disk recording\n",
     &AudioEngine::_startRecordingToDisk},
    {false, true, Road::Disk, "Can't stop recording, currently playing\n", "Stopping disk recording\n",
     &AudioEngine::_stopRecordingToDisk},
    {true, false, Road::Disk, "Can't start playing, currently recording\n", "Starting disk playback\n",
     &AudioEngine::_startPlaybackFromDisk},
    {false, false, Road::Disk, "Can't stop playing, currently recording\n", "Stopping disk playback\n",
     &AudioEngine::_stopPlaybackFromDisk},
    {true, true, Road::Network, "Can't start recording, currently playing\n", "Starting network recording\n",
     &AudioEngine::_startRecordingToNetwork},
    {false, true, Road::Network, "Can't stop recording, currently playing\n", "Stopping network recording\n",
     &AudioEngine::_stopRecordingToNetwork},
    {true, false, Road::Network, "Can't start playing, currently recording\n", "Starting network playback\n",
     &AudioEngine::_startPlaybackFromNetwork},
    {false, false, Road::Network, "Can't stop playing, currently recording\n", "Stopping network playback\n",
     &AudioEngine::_stopPlaybackFromNetwork},
};

AudioEngine::AudioEngine(const std::string& recordingPath) {
    engineLog("recordingPath: %s", recordingPath.c_str());
    // Kept whole, however long: a cut path would put the recording elsewhere.
    fileURL_ = platform::URL::fileURL(recordingPath);
    // Disk recording creates this path and disk playback opens it; both therefore work on the same
    // file.
    recordingFile_ = fileURL_.path();
}

AudioEngine::~AudioEngine() {
    if (recordingLevelTimer_)
        recordingLevelTimer_->invalidate();
    // The owner normally stops the engine first. If it did not, the queues
    // go now, so that no callback can reach a destroyed engine; the delegate
    // is not told. A disk recording still gets its last partial second.
    if (record_.running && record_.road == Road::Disk && record_.queue) {
        // Cleared before the stop, so that a write error in the final callback does not start a
        // second stop from inside this one.
        record_.running = false;
        record_.queue->stop(true);
    }
    // Disposes the queues while the members their callbacks use still exist; those callbacks hold
    // a plain pointer to the engine.
    release(record_);
    release(play_);
    engineLog("dealloc: %s", "AudioEngine");
}

void AudioEngine::setDelegate(std::weak_ptr<AudioEngineDelegate> delegate) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
    delegate_ = std::move(delegate);
}

platform::URL AudioEngine::getFileURL() const {
    return fileURL_.absoluteURL();
}

void AudioEngine::runOperation(const Operation& operation) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
    const QueueState& own = operation.recordingSide ? record_ : play_;
    const QueueState& other = operation.recordingSide ? play_ : record_;
    // Checked before the idle test, so even a stop with nothing to stop logs its refusal while the
    // other side runs.
    if (other.running) {
        engineLog("%s", operation.refusal);
        return;
    }
    // A stop acts only on its own road: stopping the disk recording must not
    // end a network recording (or the other way round), and the delegate must
    // hear of every end of a network playback.
    const bool nothingToDo = operation.starts ? own.running : !(own.running && own.road == operation.road);
    if (nothingToDo)
        return;
    engineLog("%s", operation.announcement);
    (this->*operation.run)();
}

void AudioEngine::startRecordingToDisk() {
    runOperation(kOperations[0]);
}
void AudioEngine::stopRecordingToDisk() {
    runOperation(kOperations[1]);
}
void AudioEngine::startPlayingFromDisk() {
    runOperation(kOperations[2]);
}
void AudioEngine::stopPlayingFromDisk() {
    runOperation(kOperations[3]);
}
void AudioEngine::startRecordingToNetwork() {
    runOperation(kOperations[4]);
}
void AudioEngine::stopRecordingToNetwork() {
    runOperation(kOperations[5]);
}
void AudioEngine::startPlayingFromNetwork() {
    runOperation(kOperations[6]);
}
void AudioEngine::stopPlayingFromNetwork() {
    runOperation(kOperations[7]);
}

void AudioEngine::stopAll() {
    // Calls the internal stops directly, past the gate, so neither side can block the other from
    // stopping. They also run when idle: the delegate hears of the end of network playback even if
    // there was none, and the recorded levels are analysed again.
    WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
    _stopPlaybackFromDisk();
    _stopPlaybackFromNetwork();
    _stopRecordingToDisk();
    _stopRecordingToNetwork();
    engineLog("AudioEngine stopAll");
}

void AudioEngine::setVolume(float volume) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
    // The volume goes to the live playback queue and is not stored here, so a call made before
    // playback starts has no effect on it.
    if (!play_.running || record_.running || !play_.queue)
        return;
    if (const AudioStatus status = play_.queue->setVolume(volume); status != AudioStatus::Ok)
        engineLog("AudioQueueSetParameter returned %ld when setting the volume.",
                  platform::statusCode(status));
}

// Releases the queue (with its buffers) and the file of a state, once: a
// state with nothing live releases nothing.
void AudioEngine::release(QueueState& state) {
    if (state.queue) {
        // Moved out first, so the state already shows no queue while dispose runs, and a nested
        // release would not dispose it twice.
        const auto queue = std::move(state.queue);
        queue->dispose();
    }
    // The buffers went with the queue; these pointers would dangle if kept.
    std::fill(std::begin(state.buffers), std::end(state.buffers), nullptr);
    if (state.audioFile) {
        state.audioFile->close();
        state.audioFile.reset();
    }
    state.road = Road::None;
}

// ---- recording ------------------------------------------------------------

bool AudioEngine::startInputQueue(Road road, double sampleRate, uint32_t bufferBytes) {
    // Shared first half of both recording starts: creates the queue and hands it all its buffers,
    // but does not start it. On false, whatever was made so far stays in record_, and the caller
    // must run the matching stop to release it.
    release(record_);
    record_.sampleRate = sampleRate;
    record_.currentPacket = 0;
    record_.fileFailed = false;
    // Set before anything can fail, because the internal stops release the state only when the
    // road is their own.
    record_.road = road;
    // The road is captured by value, so a queue keeps its own handler whatever record_ says later.
    auto callback = [this, road](AudioQueue& queue, AudioQueueBuffer* buffer, uint32_t packets) {
        if (road == Road::Disk)
            diskInputCallback(queue, buffer, packets);
        else
            networkInputCallback(queue, buffer, packets);
    };
    AudioStatus status = AudioStatus::Ok;
    record_.queue =
        AudioQueue::newInput(AudioStreamDescription::pcm16(sampleRate), callback,
                             platform::RunLoop::current(), platform::RunLoop::kCommonModes, &status);
    if (!record_.queue) {
        engineLog("AudioQueueNewInput failed: %s (%ld)", platform::describeAudioStatus(status),
                  platform::statusCode(status));
        return false;
    }
    for (auto& buffer : record_.buffers) {
        if (record_.queue->allocateBuffer(bufferBytes, &buffer) != AudioStatus::Ok ||
            record_.queue->enqueueBuffer(buffer) != AudioStatus::Ok)
            return false;
    }
    return true;
}

void AudioEngine::_startRecordingToDisk() {
    // A recording that fails to start leaves no levels behind, so it reads as
    // silent rather than as the previous recording.
    recordingLevels_.clear();
    const double rate = highQualityRecording_ ? kHighQualityRate : kVoiceMessageRate;
    // The buffer holds one second at two bytes a sample: 88,200 bytes at high quality, 16,000 at
    // the voice message rate.
    bool started = startInputQueue(Road::Disk, rate, uint32_t(rate) * 2);
    if (started) {
        AudioStatus status = AudioStatus::Ok;
        // The file must be in place before the queue starts: the input callback drops a buffer,
        // without queuing it again, when there is no file.
        record_.audioFile =
            platform::AudioFile::create(recordingFile_, AudioStreamDescription::pcm16(rate), &status);
        if (!record_.audioFile) {
            engineLog("AudioFileCreateWithURL failed: %s (%ld)", platform::describeAudioStatus(status),
                      platform::statusCode(status));
            started = false;
        }
    }
    if (started) {
        // Set before the start, so that a callback arriving during it finds a running recording.
        record_.running = true;
        if (record_.queue->start() != AudioStatus::Ok) {
            engineLog("Unable to start recording");
            started = false;
        }
    }
    if (!started) {
        // Doubles as the clean-up for a start that failed at any step. The levels were emptied
        // above, so the analysis in it marks the clip as silent.
        _stopRecordingToDisk();
        engineLog("Record Failed");
        return;
    }
    engineLog("Recording");
    record_.queue->setLevelMetering(true);
    // The timer's callback holds a plain pointer to the engine, so the timer must be invalidated
    // before the engine goes; the stop and the destructor both do so.
    recordingLevelTimer_ =
        platform::Timer::scheduled(kMeteringInterval, true, [this](platform::Timer&) { checkLevels(); });
    recordingLevels_.clear();
}

void AudioEngine::diskInputCallback(AudioQueue& queue, AudioQueueBuffer* buffer, uint32_t packetCount) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
    // Logs but carries on: during a stop the flag is already false, and the last partial buffer
    // still has to be written.
    if (!record_.running)
        engineLog("Not recording, returning\n");
    if (record_.fileFailed || !record_.audioFile)
        return; // a failed recording writes nothing more
    if (packetCount > 0) {
        const AudioStatus status =
            record_.audioFile->writePackets(record_.currentPacket, packetCount, buffer->audioData);
        if (status != AudioStatus::Ok) {
            // Writing on would leave a hole in the recording: stop it instead.
            record_.fileFailed = true;
            engineLog("AudioFileWritePackets failed: %s (%ld); stopping the recording",
                      platform::describeAudioStatus(status), platform::statusCode(status));
            // When the flag is already false, a stop further up the call stack is waiting for this
            // callback and will do the release itself.
            if (record_.running)
                _stopRecordingToDisk();
            // The buffer is not queued again: the stop has released the queue and its buffers.
            return;
        }
        // Moves on only after a successful write, so the next buffer lands directly behind this
        // one in the file.
        record_.currentPacket += packetCount;
    }
    queue.enqueueBuffer(buffer); // a stopping queue refuses it
}

void AudioEngine::checkLevels() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
    // Levels are gathered for disk recordings only; network recordings start no timer.
    if (!record_.queue || record_.road != Road::Disk)
        return;
    float level = 0;
    if (record_.queue->currentLevel(&level) != AudioStatus::Ok)
        return;
    // Stored before the delegate is told, so that if the delegate stops the recording in response,
    // the analysis already includes this level.
    recordingLevels_.push_back(level);
    if (level > kLevelThreshold) {
        if (auto delegate = delegate_.lock())
            delegate->audioDetectedAboveThreshold();
        platform::NotificationCenter::defaultCenter().post(kAudioLevelNotification,
                                                           std::make_shared<LevelNumber>(level));
    }
}

// Finds the first level strictly above the threshold. A result of 0 can mean the very first level
// or none at all; clipWasSilent_ tells the two apart. It is only ever set here, so the caller must
// clear it first.
unsigned AudioEngine::indexOfFirstElementOfArray(const std::vector<float>& levels, float threshold) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
    const auto it =
        std::find_if(levels.begin(), levels.end(), [threshold](float v) { return v > threshold; });
    if (it == levels.end()) {
        clipWasSilent_ = true;
        return 0;
    }
    return unsigned(it - levels.begin());
}

void AudioEngine::analyseRecording() {
    clipWasSilent_ = false;
    const unsigned first = indexOfFirstElementOfArray(recordingLevels_, kLevelThreshold);
    // Counts each level as a thirtieth of a second: a first loud level at index 15 gives a start
    // of 0.5 seconds.
    startTrimTime_ = float(first / 30.0);
    endTrimTime_ = float((double(recordingLevels_.size()) - first) / 30.0);
    if (clipWasSilent_)
        engineLog("Clip was silent");
    else
        engineLog("Sound detected, play sample between %.3f and %.3f", startTrimTime_, endTrimTime_);
}

void AudioEngine::_stopRecordingToDisk() {
    record_.running = false;
    // stopAll also comes here during a network recording. Its queue is then left alone, and the
    // network stop that follows releases it.
    if (record_.road == Road::Disk) {
        // The partly filled buffer comes back through the callback during the
        // stop and is written before the file closes.
        if (const auto queue = record_.queue)
            queue->stop(true);
        release(record_);
    }
    if (recordingLevelTimer_)
        recordingLevelTimer_->invalidate();
    recordingLevelTimer_.reset();
    // Runs even when no recording was active. The levels are kept until the next start, so a
    // repeated stop arrives at the same result.
    analyseRecording();
}

void AudioEngine::_startRecordingToNetwork() {
    bool started = startInputQueue(Road::Network, kNetworkRate, kNetworkBufferBytes);
    if (started) {
        // As for disk, the flag goes up before the start so that early callbacks see a running
        // recording.
        record_.running = true;
        started = record_.queue->start() == AudioStatus::Ok;
    }
    if (!started) {
        _stopRecordingToNetwork();
        engineLog("Record Failed");
        return;
    }
    engineLog("Recording");
}

void AudioEngine::networkInputCallback(AudioQueue& queue, AudioQueueBuffer* buffer, uint32_t packetCount) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
    if (!record_.running)
        engineLog("Not recording, returning\n");
    const auto* bytes = static_cast<const uint8_t*>(buffer->audioData);
    // Two bytes a packet. The samples are copied, so the delegate's data does not change when the
    // buffer is filled again. A buffer without packets reaches the delegate as empty data.
    const platform::Data data(bytes, bytes + size_t(packetCount) * 2);
    if (auto delegate = delegate_.lock())
        delegate->audioDataReadyToSend(data);
    if (packetCount != 0)
        record_.currentPacket += packetCount;
    queue.enqueueBuffer(buffer); // refused if the delegate stopped the engine meanwhile
}

void AudioEngine::_stopRecordingToNetwork() {
    // Cleared before the queue drains: a public stop that the delegate requests while receiving
    // the last buffer then finds nothing to do.
    record_.running = false;
    if (record_.road != Road::Network)
        return;
    // The partly filled buffer is handed to the delegate during the stop.
    if (const auto queue = record_.queue)
        queue->stop(true);
    release(record_);
}

// ---- playback -------------------------------------------------------------

bool AudioEngine::createOutputQueue(Road road, double sampleRate) {
    // Does not release the previous playback; both callers do that first. On failure the road
    // stays set, so that the caller's stop recognises the state as its own.
    play_.sampleRate = sampleRate;
    play_.road = road;
    // The bool from the fill methods is dropped here. It matters only while priming, where false
    // ends the filling.
    auto callback = [this, road](AudioQueue& queue, AudioQueueBuffer* buffer) {
        if (road == Road::Disk)
            diskOutputCallback(queue, buffer);
        else
            networkOutputCallback(queue, buffer);
    };
    AudioStatus status = AudioStatus::Ok;
    play_.queue =
        AudioQueue::newOutput(AudioStreamDescription::pcm16(sampleRate), callback,
                              platform::RunLoop::current(), platform::RunLoop::kCommonModes, &status);
    if (!play_.queue)
        engineLog("AudioQueueNewOutput failed: %s (%ld)", platform::describeAudioStatus(status),
                  platform::statusCode(status));
    return play_.queue != nullptr;
}

void AudioEngine::_startPlaybackFromDisk() {
    release(play_); // the queue of a playback that ended by itself
    play_.currentPacket = 0;
    AudioStatus status = AudioStatus::Ok;
    auto file = platform::AudioFile::open(recordingFile_, &status);
    bool started = file != nullptr;
    if (!file) {
        engineLog("AudioFileOpenURL failed: %s (%ld)", platform::describeAudioStatus(status),
                  platform::statusCode(status));
    } else if (!file->dataFormat().isPcm16() || file->dataFormat().channelsPerFrame != 1) {
        // The read code counts two bytes a packet, so any other format would give wrong sizes.
        engineLog("The recording is not 16-bit mono PCM");
        started = false;
    }
    // The file is read at its own rate: the quality setting may have changed
    // since it was recorded.
    if (started)
        started = createOutputQueue(Road::Disk, file->dataFormat().sampleRate);
    if (started) {
        // Must precede the priming, whose fill method reads from play_.audioFile.
        play_.audioFile = std::move(file);
        started = primeAndStartPlayback(uint32_t(play_.sampleRate) * 2, &AudioEngine::diskOutputCallback);
    }
    if (!started) {
        _stopPlaybackFromDisk();
        engineLog("Play failed");
        return;
    }
    engineLog("Playing");
}

// Fills the playback buffers through `fill` until one stays empty, then
// starts the queue.
bool AudioEngine::primeAndStartPlayback(uint32_t bufferBytes,
                                        bool (AudioEngine::*fill)(AudioQueue&, AudioQueueBuffer*)) {
    // Must come before the loop: the fill methods refuse to work while the flag is false.
    play_.running = true;
    // A local owner keeps the queue object alive if a fill ends the playback and the delegate then
    // releases play_.
    const auto queue = play_.queue;
    for (auto& buffer : play_.buffers) {
        if (queue->allocateBuffer(bufferBytes, &buffer) != AudioStatus::Ok)
            break;
        // False means the data ended, not that the start failed. With a clip of half a second, the
        // first buffer is queued, the second finds no data, and the queue is still started to play
        // the first.
        if (!(this->*fill)(*queue, buffer))
            break;
    }
    return queue->start() == AudioStatus::Ok;
}

bool AudioEngine::diskOutputCallback(AudioQueue& queue, AudioQueueBuffer* buffer) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
    // Buffers that were still playing when the data ended come back here later. They are left with
    // the queue, which frees them when it is disposed.
    if (!play_.running) {
        engineLog("Not playing, returning\n");
        return false;
    }
    engineLog("Queuing buffer %lld for file playback\n", (long long)play_.currentPacket);
    // One second at most, and never more 16-bit samples than the buffer can hold.
    uint32_t packets = std::min<uint32_t>(uint32_t(play_.sampleRate), buffer->audioDataBytesCapacity / 2);
    if (const AudioStatus status =
            play_.audioFile->readPackets(play_.currentPacket, &packets, buffer->audioData);
        status != AudioStatus::Ok) {
        engineLog("AudioFileReadPackets failed: %s (%ld)", platform::describeAudioStatus(status),
                  platform::statusCode(status));
        packets = 0; // ends the playback like the end of the file
    }
    if (packets > 0) {
        buffer->audioDataByteSize = packets * 2;
        if (queue.enqueueBuffer(buffer) == AudioStatus::Ok)
            play_.currentPacket += packets;
        return true;
    }
    // End of the file: let what is queued finish.
    if (play_.running) {
        // Not an immediate stop, so the queued audio can play out. The queue and road stay in
        // play_ until the next start or internal stop releases them.
        queue.stop(false);
        play_.audioFile->close();
        play_.audioFile.reset();
        play_.running = false;
    }
    freePlaybackBuffer(queue, buffer);
    return false;
}

// Frees a buffer at the end of a playback, unless a delegate call meanwhile
// released the queue (and every buffer with it).
void AudioEngine::freePlaybackBuffer(AudioQueue& queue, AudioQueueBuffer* buffer) {
    // The address tells whether play_ still holds the queue this buffer belongs to. If not, the
    // buffer is already gone and must not be freed again.
    if (play_.queue.get() != &queue)
        return;
    queue.freeBuffer(buffer);
    std::replace(std::begin(play_.buffers), std::end(play_.buffers), buffer,
                 static_cast<AudioQueueBuffer*>(nullptr));
}

void AudioEngine::_stopPlaybackFromDisk() {
    // Unlike a recording stop, this does not wait for queued audio: the release disposes the queue
    // right away.
    play_.running = false;
    if (play_.road == Road::Disk)
        release(play_);
}

void AudioEngine::_startPlaybackFromNetwork() {
    release(play_);
    play_.currentPacket = 0;
    bool started = createOutputQueue(Road::Network, kNetworkRate);
    if (started) {
        // Started even when the first pull ended the playback: the queue then
        // stops by itself at once.
        started = primeAndStartPlayback(kNetworkBufferBytes, &AudioEngine::networkOutputCallback);
    }
    if (!started) {
        // This stop also tells the delegate that playback finished, so a failed start is reported
        // to it in the same way as an ended one.
        _stopPlaybackFromNetwork();
        engineLog("Play failed");
        return;
    }
    engineLog("Playing");
}

bool AudioEngine::networkOutputCallback(AudioQueue& queue, AudioQueueBuffer* buffer) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "AudioEngine");
    if (!play_.running) {
        engineLog("Not playing, returning\n");
        return false;
    }
    engineLog("Queuing buffer %lld for network playback\n", (long long)play_.currentPacket);
    const unsigned maxLength = unsigned(2 * play_.sampleRate) / 4; // a quarter of a second: 2,000 bytes
    // Held for the whole call, so the delegate cannot be destroyed between the pull and the final
    // report.
    const auto delegate = delegate_.lock();
    std::optional<platform::Data> data;
    if (delegate)
        data = delegate->getAudioDataWithMaxLength(maxLength);
    // No delegate, no data and empty data all count as the end of the playback, so a source that
    // is merely late must not answer with nothing.
    if (data && !data->empty()) {
        size_t length = data->size();
        if (length > buffer->audioDataBytesCapacity) {
            engineLog("Network audio of %zu bytes does not fit the %u-byte buffer; playing the first part",
                      length, buffer->audioDataBytesCapacity);
            length = buffer->audioDataBytesCapacity;
        }
        std::memcpy(buffer->audioData, data->data(), length);
        buffer->audioDataByteSize = uint32_t(length);
        // Here currentPacket grows by bytes, not packets as on the disk road; on this road it only
        // feeds the log line.
        if (queue.enqueueBuffer(buffer) == AudioStatus::Ok)
            play_.currentPacket += int64_t(length);
        return true;
    }
    // Nothing left: let what is queued finish, then report the end.
    if (play_.running) {
        queue.stop(false);
        // Cleared before the report, so the delegate can start a recording or a new playback from
        // inside it. Such a playback releases this queue, which the buffer clean-up below checks
        // for.
        play_.running = false;
        if (delegate)
            delegate->onNetworkPlaybackDidFinish();
    }
    freePlaybackBuffer(queue, buffer);
    return false;
}

void AudioEngine::_stopPlaybackFromNetwork() {
    // After a public stop, play_ still counts as running during this report, so a start that the
    // delegate requests from inside it has no effect.
    if (auto delegate = delegate_.lock())
        delegate->onNetworkPlaybackDidFinish();
    play_.running = false;
    if (play_.road == Road::Network)
        release(play_);
}

// ---- export ---------------------------------------------------------------

bool AudioEngine::toMp3() {
    const std::string documents = platform::Directories::documents();
    const std::string mp3Path = documents + "/recording.mp3";
    // The source is this fixed name, not recordingFile_, so the export covers the engine's own
    // recording only if the constructor was given this path.
    const std::string wavePath = documents + "/recording.wav";
    std::string error;
    const bool exported = exportWaveToMp3(wavePath, mp3Path, &error);
    if (!exported)
        engineLog("%s", error.c_str());
    // Logged on failure too; only the return value tells whether the export worked.
    engineLog("done");
    return exported;
}

} // namespace app
