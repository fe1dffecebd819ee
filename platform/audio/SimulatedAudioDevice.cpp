// The simulated device. Time is the platform clock: a stream started at t0
// has moved (now - t0) x rate frames. Samples are moved lazily, when a timer
// set for the moment the head buffer fills (input) or plays out (output)
// fires, when the level meter is read, and when the queue stops, all on the
// queue's own run loop. On the virtual clock a recording or playback is
// therefore exact and instant.

#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/MonoSampleReader.h"
#include "platform/audio/SampleRateConverter.h"
#include "platform/audio/SimulatedSpeaker.h"
#include "platform/foundation/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"

#include <cmath>
#include <vector>

namespace platform {
namespace {

constexpr size_t kChunkFrames = 4096;

// Frames of a stream at `rate` between two clock readings.
int64_t framesBetween(int64_t from, int64_t to, double rate) {
    // Counts whole frames only: 1.1 ms at 8000 Hz is 8.8 frames and gives 8. A reading that is not
    // later than the start gives 0.
    return to <= from ? 0 : int64_t(std::floor(double(to - from) * rate / 1e9));
}

// Keeps the clock bookkeeping that both directions share. The position is an anchor time plus the
// frames moved since then; pump() brings it up to the present and arm() sets the timer for the
// next boundary. Subclasses move the samples in moveFrames() and may end their audio in
// finished().
class SimulatedStream : public AudioDeviceStream {
public:
    explicit SimulatedStream(const AudioDeviceRequest& request)
        : core_(request.core), rate_(request.sampleRate), loop_(request.loop), mode_(request.mode) {}

    // The timer's callback holds a bare pointer to this stream, so the timer must not outlive it.
    ~SimulatedStream() override { cancelTimer(); }

    AudioStatus start() override {
        anchor_ = Clock::monotonicNanos();
        framesSinceAnchor_ = 0;
        running_ = true;
        arm();
        return AudioStatus::Ok;
    }

    void stop() override {
        if (!running_)
            return;
        // Moves the frames due up to this moment. It must come before the flag is cleared, since
        // pump() does nothing on a stopped stream.
        pump();
        running_ = false;
        cancelTimer();
        finished();
    }

    void pump() override {
        if (!running_)
            return;
        const int64_t now = Clock::monotonicNanos();
        const int64_t due = framesBetween(anchor_, now, rate_);
        // The total is always taken from the anchor, so fractions are not lost between pumps: at
        // 8000 Hz, pumps at 0.1 and 0.2 ms see 0.8 and 1.6 frames and move 0, then 1.
        const int64_t frames = due - framesSinceAnchor_;
        // Stored before the move, because an output that runs dry sets it back to 0 in
        // moveFrames(); storing it afterwards would undo that.
        framesSinceAnchor_ = due;
        moveFrames(frames, now); // an output that runs dry re-anchors here
    }

    void buffersChanged() override {
        if (!running_)
            return;
        // Catching up first makes the new deadline count from the current position.
        pump();
        arm();
    }

protected:
    virtual void moveFrames(int64_t frames, int64_t now) = 0;
    virtual size_t framesToNextEvent() const { return core_->framesToHeadBoundary(); }
    virtual void finished() {}

    // Sets the timer for the moment the head buffer is done.
    void arm() {
        if (!running_)
            return;
        const size_t frames = framesToNextEvent();
        // No boundary lies ahead, so no timer is kept; buffersChanged() arms one again.
        if (frames == 0) {
            cancelTimer();
            return;
        }
        const int64_t target = framesSinceAnchor_ + int64_t(frames);
        // Rounding up pairs with the rounding down in framesBetween(). One frame at 44100 Hz lasts
        // 22675.7 ns: at 22676 ns it counts as moved, but at 22675 ns it would not, and the timer
        // would fire with nothing to do.
        const int64_t deadline = anchor_ + int64_t(std::ceil(double(target) * 1e9 / rate_));
        if (timer_ && timer_->isValid()) {
            timer_->setFireDate(deadline);
            return;
        }
        // Expires with the stream, so a callback that still runs afterwards returns before it
        // touches any member.
        std::weak_ptr<bool> alive = alive_;
        timer_ = Timer::createAt(deadline, 0, false, [this, alive](Timer&) {
            if (alive.expired())
                return;
            // The timer fires once only. Letting it go makes arm() create a new one for the next
            // buffer.
            timer_.reset();
            pump();
            arm();
        });
        loop_->addTimer(timer_, mode_);
    }

    void cancelTimer() {
        if (timer_)
            timer_->invalidate();
        timer_.reset();
    }

    std::shared_ptr<AudioQueueCore> core_;
    const double rate_;
    std::shared_ptr<RunLoop> loop_;
    const std::string mode_;
    std::shared_ptr<Timer> timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool running_ = false;
    int64_t anchor_ = 0;
    int64_t framesSinceAnchor_ = 0;
};

class SimulatedInput final : public SimulatedStream {
public:
    SimulatedInput(const AudioDeviceRequest& request, std::string microphoneFile)
        : SimulatedStream(request), microphoneFile_(std::move(microphoneFile)) {}

    AudioStatus open() { return rewind(); }

    std::string name() const override {
        return microphoneFile_.empty() ? "simulated microphone (silence)"
                                       : "simulated microphone " + microphoneFile_;
    }

    AudioStatus start() override {
        // Every recording hears the microphone file from its beginning.
        if (const AudioStatus s = rewind(); s != AudioStatus::Ok)
            return s;
        return SimulatedStream::start();
    }

private:
    // Replaces the reader with one at the start of the file. With no file the reader stays null
    // and moveFrames() delivers zeros; if the file cannot be opened, the previous reader is left
    // as it was.
    AudioStatus rewind() {
        if (microphoneFile_.empty())
            return AudioStatus::Ok;
        AudioStatus status = AudioStatus::Ok;
        auto file = AudioFile::open(microphoneFile_, &status);
        if (!file)
            return status;
        reader_ = std::make_unique<MonoSampleReader>(std::move(file), rate_);
        return AudioStatus::Ok;
    }

    void moveFrames(int64_t frames, int64_t) override {
        std::vector<int16_t> chunk(kChunkFrames);
        // Works in chunks: 10000 frames go as 4096, 4096 and 1808.
        while (frames > 0) {
            const size_t n = size_t(std::min<int64_t>(frames, int64_t(kChunkFrames)));
            // The returned count is not needed: past the end of the file the rest of the chunk is
            // silence, and the recording goes on.
            if (reader_)
                reader_->read(chunk.data(), n);
            else
                std::fill(chunk.begin(), chunk.begin() + long(n), int16_t(0));
            core_->capture(chunk.data(), n);
            frames -= int64_t(n);
        }
    }

    std::string microphoneFile_;
    std::unique_ptr<MonoSampleReader> reader_;
};

class SimulatedOutput final : public SimulatedStream {
public:
    SimulatedOutput(const AudioDeviceRequest& request, std::shared_ptr<SimulatedSpeaker> speaker)
        : SimulatedStream(request), speaker_(std::move(speaker)) {
        // Asking for the rate here also fixes it for a speaker that has none yet, so creating a
        // queue's stream is enough to decide the file's rate, before anything plays.
        if (speaker_)
            converter_ = std::make_unique<SampleRateConverter>(rate_, speaker_->rateFor(rate_));
    }

    // Writes the tail if the stream goes away without a stop(); after a stop() nothing is left and
    // this does nothing.
    ~SimulatedOutput() override { flushConverter(); }

    std::string name() const override {
        return speaker_ ? "simulated speaker" : "simulated speaker (nowhere)";
    }

    AudioStatus start() override {
        const AudioStatus s = SimulatedStream::start();
        // Started with nothing queued, the output waits, and the time until the first enqueue does
        // not count as playing time.
        idle_ = !core_->hasAudioToPlay();
        return s;
    }

    void buffersChanged() override {
        // A device that ran dry resumes when audio arrives, not back in time.
        if (running_ && idle_ && core_->hasAudioToPlay()) {
            idle_ = false;
            anchor_ = Clock::monotonicNanos();
            framesSinceAnchor_ = 0;
        }
        // After a resume the anchor is now, so the pump inside finds no frames due and only the
        // timer is set.
        SimulatedStream::buffersChanged();
    }

private:
    void moveFrames(int64_t frames, int64_t now) override {
        std::vector<int16_t> chunk(kChunkFrames);
        while (frames > 0 && !idle_) {
            const size_t n = size_t(std::min<int64_t>(frames, int64_t(kChunkFrames)));
            // Only the frames that render() reports as played go to the speaker, which keeps gaps
            // out of the file.
            const size_t played = core_->render(chunk.data(), n);
            toSpeaker(chunk.data(), played);
            frames -= int64_t(n);
            // The rest of the due time is dropped. With 5000 frames due and 3000 queued, the first
            // chunk of 4096 plays 3000, and the remaining 904 are never asked for.
            if (played < n) {
                // Ran dry: the device idles until the next enqueue.
                idle_ = true;
                anchor_ = now;
                framesSinceAnchor_ = 0;
            }
        }
        // The queue may have ended during render(), so the tail is written now and not left until
        // stop().
        if (!core_->isRunning())
            flushConverter();
    }

    void finished() override { flushConverter(); }

    void toSpeaker(const int16_t* samples, size_t count) {
        if (!speaker_ || count == 0)
            return;
        // Read for each chunk, so a volume change affects the audio moved after it, including
        // frames that were already due.
        const float gain = AudioSession::shared().outputVolume();
        std::vector<float> in(count);
        pcm16ToFloat(samples, count, in.data());
        for (float& v : in)
            v *= gain;
        std::vector<float> out;
        converter_->process(in.data(), count, false, out);
        writeFloats(out);
        converterHoldsSamples_ = true;
    }

    // Writes what the rate converter still holds, at the end of the audio.
    void flushConverter() {
        if (!speaker_ || !converterHoldsSamples_)
            return;
        // Cleared first, so that the calls from moveFrames(), finished() and the destructor write
        // a given tail only once.
        converterHoldsSamples_ = false;
        std::vector<float> out;
        converter_->process(nullptr, 0, true, out);
        writeFloats(out);
        // The old converter was told its input has ended, so audio played later needs a fresh one.
        converter_ = std::make_unique<SampleRateConverter>(rate_, speaker_->rateFor(rate_));
    }

    void writeFloats(const std::vector<float>& samples) {
        std::vector<int16_t> pcm(samples.size());
        floatToPcm16(samples.data(), samples.size(), pcm.data());
        speaker_->write(pcm.data(), pcm.size());
    }

    std::shared_ptr<SimulatedSpeaker> speaker_;
    std::unique_ptr<SampleRateConverter> converter_;
    bool converterHoldsSamples_ = false;
    bool idle_ = false;
};

} // namespace

std::unique_ptr<AudioDeviceStream> openSimulatedStream(const AudioDeviceRequest& request,
                                                       const std::string& microphoneFile,
                                                       std::shared_ptr<SimulatedSpeaker> speaker,
                                                       AudioStatus* status) {
    // The microphone file is opened here already, so a bad file fails the opening of the queue and
    // not just its start. Starting opens it again from the beginning.
    if (request.direction == AudioQueueCore::Direction::Input) {
        auto input = std::make_unique<SimulatedInput>(request, microphoneFile);
        if (const AudioStatus s = input->open(); s != AudioStatus::Ok) {
            if (status)
                *status = s;
            return nullptr;
        }
        return input;
    }
    return std::make_unique<SimulatedOutput>(request, std::move(speaker));
}

} // namespace platform
