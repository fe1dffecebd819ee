/*
 * Drives AudioEngine through recording and playback, to disk and over the network, on a virtual
 * clock. Samples written to a wave file feed a simulated microphone; the engine turns them into
 * recording.wav or into bytes for RecordingDelegate, and playback ends up in speaker.wav, which is
 * read back and compared sample by sample in several tests. The audio configuration is shared
 * through AudioSystem, so a test sets the microphone before it starts the engine, and the fixture
 * restores the plain simulation afterwards. Nothing is recorded or played until a test advances
 * the clock.
 */
#include "platform_audio/AudioTestSupport.h"

#include "app/audio/AudioEngine.h"
#include "app/audio/LevelNumber.h"
#include "platform/audio/AudioQueue.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/AudioSystem.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/LogCapture.h"
#include "support/OtherThread.h"

#include <csignal>
#include <deque>
#include <sys/resource.h>

using app::AudioEngine;
using namespace platform;

namespace {

// Stands at the network end of the engine: it keeps what a recording hands over and feeds a
// playback from toPlay, counting the calls so that tests can check how often they came.
class RecordingDelegate : public app::AudioEngineDelegate {
public:
    void audioDataReadyToSend(const Data& data) override { sent.push_back(data); }
    void onNetworkPlaybackDidFinish() override {
        ++finished;
        if (onFinish)
            onFinish();
    }
    std::optional<Data> getAudioDataWithMaxLength(unsigned maxLength) override {
        asked.push_back(maxLength);
        // An empty result is how the engine learns that the playback has no more sound.
        if (toPlay.empty())
            return std::nullopt;
        // The last slice may be shorter than asked: 5000 queued bytes pulled 2000 at a time give
        // 2000, 2000 and 1000, and the pull after that gives nothing.
        const size_t n = std::min<size_t>(maxLength, toPlay.size());
        Data slice(toPlay.begin(), toPlay.begin() + long(n));
        toPlay.erase(toPlay.begin(), toPlay.begin() + long(n));
        return slice;
    }
    bool audioDetectedAboveThreshold() override {
        ++loudTicks;
        return true;
    }

    std::vector<Data> sent;
    int finished = 0;
    std::function<void()> onFinish;
    std::vector<unsigned> asked;
    std::deque<uint8_t> toPlay;
    int loudTicks = 0;
};

Data bytesOf(const std::vector<int16_t>& samples) {
    const auto* p = reinterpret_cast<const uint8_t*>(samples.data());
    // Two bytes for each 16-bit sample, in the byte order of the machine, which is the form the
    // delegate receives and supplies.
    return Data(p, p + samples.size() * 2);
}

class AudioEngineTest : public audiotest::VirtualClockTest {
protected:
    void SetUp() override {
        audiotest::VirtualClockTest::SetUp();
        configureMicrophone({});
        engine = std::make_unique<AudioEngine>(recordingPath);
        engine->setDelegate(delegate);
    }
    void TearDown() override {
        // The engine goes first, while the audio configuration it ran on is still in force.
        engine.reset();
        AudioSystem::configure(AudioConfiguration::simulated());
        audiotest::VirtualClockTest::TearDown();
    }

    // The simulated microphone plays `samples` at `rate` (silence when empty).
    void configureMicrophone(const std::vector<int16_t>& samples, double rate = 44100) {
        std::string mic;
        if (!samples.empty()) {
            mic = dir.file("mic.wav");
            audiotest::writeWave(mic, rate, samples);
        }
        // The speaker file is passed even when no microphone is given, so a test can change the
        // microphone and still read what was played from the same path.
        AudioSystem::configure(AudioConfiguration::simulated(mic, speakerPath));
    }

    void record(double seconds) {
        engine->startRecordingToDisk();
        // A fatal assertion leaves only this helper, not the test that called it; the clock then
        // does not advance and the stop is skipped.
        ASSERT_TRUE(engine->isRecording());
        audiotest::runVirtual(seconds);
        engine->stopRecordingToDisk();
    }

    // Members are initialised in the order they are declared, and both paths below call
    // dir.file(), so the directory must stay ahead of them. The engine comes last and is therefore
    // destroyed before the directory and the delegate.
    audiotest::ScratchDirectory dir;
    std::string recordingPath = dir.file("recording.wav");
    std::string speakerPath = dir.file("speaker.wav");
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::unique_ptr<AudioEngine> engine;
};

std::vector<int16_t> silenceThenTone(double rate, double silent, double loud) {
    // At 44100 Hz, one silent second gives 44100 zero samples before the tone. The tone peaks at
    // 0.5, an RMS level of about 0.354, well above the 0.05 threshold.
    std::vector<int16_t> samples(size_t(rate * silent), 0);
    const auto tone = audiotest::sine(rate, loud, 440, 0.5);
    samples.insert(samples.end(), tone.begin(), tone.end());
    return samples;
}

} // namespace

// Index 0 has two meanings: nothing was loud, or the very first level was. Only clipWasSilent()
// tells them apart, which is why both are checked after the search.
TEST_F(AudioEngineTest, FirstLoudLevelIsStrictlyAboveTheThreshold) {
    struct Case {
        std::vector<float> levels;
        unsigned index;
        bool silent;
    } cases[] = {
        {{}, 0, true},
        {{0.0f, 0.01f, 0.05f, 0.05f}, 0, true}, // exactly 0.05 is not loud
        {{0.05f, 0.0500001f, 0.9f}, 1, false},
        {{0.7f}, 0, false},
    };
    for (const auto& c : cases) {
        // A new engine for each case keeps the silent flag of one search from passing into the
        // next.
        AudioEngine probe(recordingPath);
        EXPECT_EQ(probe.indexOfFirstElementOfArray(c.levels, AudioEngine::kLevelThreshold), c.index);
        EXPECT_EQ(probe.clipWasSilent(), c.silent);
    }
}

// The end trim time is the length that remains after the start, not a position in the clip: with
// the first loud tick at 30 of 90, the start is 30 / 30 = 1.0 s and the end is (90 - 30) / 30 =
// 2.0 s. A silent clip keeps its whole length.
TEST_F(AudioEngineTest, TrimAndSilenceAnalysisOfDiskRecordings) {
    struct Case {
        const char* name;
        std::vector<int16_t> microphone;
        double seconds;
        bool silent;
        float start;
        float end;
    } cases[] = {
        {"no tick above the threshold", {}, 2.0, true, 0.0f, 2.0f},
        {"first loud tick is tick 30 of 90", silenceThenTone(44100, 1.0, 2.0), 3.0, false, 1.0f, 2.0f},
        {"loud from the start", silenceThenTone(44100, 0.0, 1.0), 1.0, false, 0.0f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configureMicrophone(c.microphone);
        record(c.seconds);
        // Levels are taken 30 times a second, so 3.0 s gives 90. Rounding keeps a product that
        // falls just under a whole number from losing a tick.
        EXPECT_EQ(engine->recordingLevels().size(), size_t(std::lround(c.seconds * 30)));
        EXPECT_EQ(engine->clipWasSilent(), c.silent);
        EXPECT_FLOAT_EQ(engine->startTrimTime(), c.start);
        EXPECT_FLOAT_EQ(engine->endTrimTime(), c.end);
    }
}

TEST_F(AudioEngineTest, LoudTicksTellTheDelegateAndPostTheLevel) {
    configureMicrophone(silenceThenTone(44100, 0.5, 0.5));
    std::vector<float> posted;
    // The observer refers to the local vector, so it has to be removed before the test returns.
    const auto token = NotificationCenter::defaultCenter().addObserver(
        AudioEngine::kAudioLevelNotification, nullptr, [&](const Notification& n) {
            const auto number = std::dynamic_pointer_cast<app::LevelNumber>(n.object);
            ASSERT_TRUE(number);
            EXPECT_FALSE(n.userInfo.hasValue());
            posted.push_back(number->floatValue());
        });
    record(1.0);
    NotificationCenter::defaultCenter().removeObserver(token);
    // Of the 30 ticks in one second, the 15 in the silent half stay under the threshold and cause
    // neither a delegate call nor a notification.
    EXPECT_EQ(delegate->loudTicks, 15);
    ASSERT_EQ(posted.size(), 15u);
    // The level is an RMS value, and a sine with a peak of 0.5 has an RMS of 0.5 / sqrt(2), about
    // 0.354.
    for (float level : posted)
        EXPECT_NEAR(level, 0.5 / std::sqrt(2.0), 0.01);
}

TEST_F(AudioEngineTest, RecordedFilesHaveTheAskedFormatAndKeepTheLastPartialBuffer) {
    struct Case {
        bool highQuality;
        int rate;
    } cases[] = {{true, 44100}, {false, 8000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        // Four seconds of input for a recording of 2.5 s, so the microphone cannot run dry before
        // the stop.
        const auto microphone = audiotest::ramp(size_t(c.rate) * 4);
        configureMicrophone(microphone, c.rate);
        engine->setHighQualityRecording(c.highQuality);
        record(2.5);
        EXPECT_EQ(audiotest::soxi("-r", recordingPath), std::to_string(c.rate));
        EXPECT_EQ(audiotest::soxi("-c", recordingPath), "1");
        EXPECT_EQ(audiotest::soxi("-b", recordingPath), "16");
        // 2.5 s is 110250 samples at 44100 Hz and 20000 at 8000 Hz. The odd half second matters:
        // it is still in an unfilled buffer when the stop comes and must reach the file too.
        EXPECT_EQ(audiotest::soxi("-s", recordingPath), std::to_string(c.rate * 5 / 2));
        EXPECT_EQ(audiotest::readWave(recordingPath),
                  std::vector<int16_t>(microphone.begin(), microphone.begin() + c.rate * 5 / 2));
    }
}

// Network sound is 4000 samples a second of two bytes each, so a full one-second buffer is 8000
// bytes. Stopping after 2.5 s must add a third, shorter delivery.
TEST_F(AudioEngineTest, NetworkRecordingHandsOverEachSecondAndTheLastPartialBuffer) {
    const auto microphone = audiotest::ramp(4000 * 3);
    configureMicrophone(microphone, 4000);
    engine->startRecordingToNetwork();
    ASSERT_TRUE(engine->isRecording());
    audiotest::runVirtual(2.5);
    // Checked before the stop, since the stop itself delivers the remainder.
    EXPECT_EQ(delegate->sent.size(), 2u);
    engine->stopRecordingToNetwork();
    EXPECT_FALSE(engine->isRecording());
    ASSERT_EQ(delegate->sent.size(), 3u);
    EXPECT_EQ(delegate->sent[0].size(), 8000u);
    EXPECT_EQ(delegate->sent[1].size(), 8000u);
    EXPECT_EQ(delegate->sent[2].size(), 4000u); // the half second in the buffer at the stop
    Data all;
    for (const auto& d : delegate->sent)
        all.insert(all.end(), d.begin(), d.end());
    // Joined together, the deliveries must equal the first 2.5 s * 4000 = 10000 samples, with
    // nothing lost, repeated or out of order between buffers.
    EXPECT_EQ(all, bytesOf(std::vector<int16_t>(microphone.begin(), microphone.begin() + 10000)));
    EXPECT_FALSE(std::filesystem::exists(recordingPath)); // no file on this road
}

TEST_F(AudioEngineTest, DiskPlaybackPlaysTheRecordingAndEndsByItself) {
    const auto microphone = audiotest::ramp(8000 * 4);
    configureMicrophone(microphone, 8000);
    engine->setHighQualityRecording(false);
    record(3.5);
    configureMicrophone({});
    engine->startPlayingFromDisk();
    ASSERT_TRUE(engine->isPlaying());
    // Playing ends when the end of the file is read, while the last seconds
    // are still queued; the queue then plays them out.
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return !engine->isPlaying(); }));
    // isPlaying() tells whether the engine is still reading, while the queue count tells whether
    // sound is still being heard. The speaker file is complete only when the count reaches zero.
    EXPECT_GT(AudioQueue::runningOutputQueues(), 0);
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return AudioQueue::runningOutputQueues() == 0; }));
    EXPECT_EQ(delegate->finished, 0); // the delegate hears only of network playbacks
    EXPECT_EQ(audiotest::readWave(speakerPath),
              std::vector<int16_t>(microphone.begin(), microphone.begin() + 28000));

    // A recording shorter than the three primed seconds ends during priming.
    configureMicrophone(microphone, 8000);
    // Here the end of the file is met inside startPlayingFromDisk() itself, so the engine is no
    // longer playing when the call returns, although the queue still has 1.5 s to play.
    record(1.5);
    engine->startPlayingFromDisk();
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_GT(AudioQueue::runningOutputQueues(), 0);
}

// The rate must come from the recorded file. Taken from the current quality mode, it would be
// 44100, and the 8000 Hz recording would play more than five times too fast.
TEST_F(AudioEngineTest, DiskPlaybackReadsTheFileAtItsOwnRate) {
    const auto microphone = audiotest::ramp(8000);
    configureMicrophone(microphone, 8000);
    engine->setHighQualityRecording(false);
    record(1.0);
    engine->setHighQualityRecording(true); // the mode changed since
    engine->startPlayingFromDisk();
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return AudioQueue::runningOutputQueues() == 0; }));
    EXPECT_EQ(audiotest::soxi("-r", speakerPath), "8000");
    EXPECT_EQ(audiotest::readWave(speakerPath), microphone);
}

TEST_F(AudioEngineTest, NetworkPlaybackPullsQuarterSecondsUntilNothingIsLeft) {
    // The extra 300 samples make the last slice a partial one: 8300 samples are 16600 bytes, which
    // is eight slices of 2000 bytes and one of 600.
    const auto voice = audiotest::ramp(4000 * 2 + 300);
    for (uint8_t b : bytesOf(voice))
        delegate->toPlay.push_back(b);
    engine->startPlayingFromNetwork();
    EXPECT_TRUE(engine->isPlaying());
    // At 4000 samples a second and two bytes a sample, 2000 bytes last a quarter of a second.
    // These pulls happen inside the start call, before the clock moves.
    EXPECT_EQ(delegate->asked, (std::vector<unsigned>{2000, 2000, 2000})); // primed with three slices
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return !engine->isPlaying(); }));
    EXPECT_EQ(delegate->finished, 1);
    // The second wait lets the queued slices play out; at the first one the delegate had run
    // empty, but the tail had not yet reached the speaker file.
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return AudioQueue::runningOutputQueues() == 0; }));
    EXPECT_EQ(audiotest::readWave(speakerPath), voice);
    engine->stopAll(); // reports once more, releases the ended queue once
    EXPECT_EQ(delegate->finished, 2);
}

TEST_F(AudioEngineTest, AFirstPullThatReturnsNothingFinishesAtOnce) {
    engine->startPlayingFromNetwork();
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_EQ(AudioQueue::runningOutputQueues(), 0);
    // Time passes here to show that no late callback reports the end a second time.
    audiotest::runVirtual(1.0);
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_EQ(AudioSystem::simulatedSpeakerFrames(), 0);
}

// Each stopAll() reports one finish, even when nothing is playing, and a playback that runs out
// reports its own. The count therefore goes 1 for the idle stop, 2 for the natural end, then 3 and
// 4 for the two stops after it.
TEST_F(AudioEngineTest, StopAllReportsTheEndOfNetworkPlaybackOnce) {
    engine->stopAll(); // idle
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_TRUE(engine->clipWasSilent());
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_FALSE(engine->isRecording());

    for (uint8_t b : bytesOf(audiotest::ramp(1000)))
        delegate->toPlay.push_back(b);
    engine->startPlayingFromNetwork();
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return !engine->isPlaying(); }));
    EXPECT_EQ(delegate->finished, 2); // the playback ended by itself
    engine->stopAll();
    EXPECT_EQ(delegate->finished, 3);
    engine->stopAll();
    EXPECT_EQ(delegate->finished, 4);
}

TEST_F(AudioEngineTest, SetVolumeActsOnlyWhilePlaying) {
    const auto voice = audiotest::sine(4000, 1.0, 300, 0.8);
    engine->setVolume(0.1f); // idle: nothing
    for (uint8_t b : bytesOf(voice))
        delegate->toPlay.push_back(b);
    engine->startPlayingFromNetwork();
    // Set before the clock moves, so the whole voice is heard at half volume: a peak of 0.8 * 0.5
    // = 0.4, and an RMS of about 0.283.
    engine->setVolume(0.5f);
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return AudioQueue::runningOutputQueues() == 0; }));
    const auto heard = audiotest::readWave(speakerPath);
    ASSERT_EQ(heard.size(), voice.size());
    EXPECT_NEAR(audiotest::rms(heard.data(), heard.size()), 0.4 / std::sqrt(2.0), 0.01);
}

// Every operation in every state: refused with its message, ignored, or run.
TEST_F(AudioEngineTest, OperationsAreRefusedOrIgnoredByState) {
    // The values index the rows of the expected table, so their order must match it.
    enum State { Idle, RecordingDisk, RecordingNetwork, PlayingDisk, PlayingNetwork };
    struct Operation {
        const char* name;
        void (AudioEngine::*call)();
        const char* announcement;
    } operations[] = {
        {"startRecordingToDisk", &AudioEngine::startRecordingToDisk, "Starting disk recording"},
        {"stopRecordingToDisk", &AudioEngine::stopRecordingToDisk, "Stopping disk recording"},
        {"startPlayingFromDisk", &AudioEngine::startPlayingFromDisk, "Starting disk playback"},
        {"stopPlayingFromDisk", &AudioEngine::stopPlayingFromDisk, "Stopping disk playback"},
        {"startRecordingToNetwork", &AudioEngine::startRecordingToNetwork, "Starting network recording"},
        {"stopRecordingToNetwork", &AudioEngine::stopRecordingToNetwork, "Stopping network recording"},
        {"startPlayingFromNetwork", &AudioEngine::startPlayingFromNetwork, "Starting network playback"},
        {"stopPlayingFromNetwork", &AudioEngine::stopPlayingFromNetwork, "Stopping network playback"},
    };
    const char* kStartRec = "Can't start recording, currently playing";
    const char* kStopRec = "Can't stop recording, currently playing";
    const char* kStartPlay = "Can't start playing, currently recording";
    const char* kStopPlay = "Can't stop playing, currently recording";
    constexpr const char* R = "run";
    constexpr const char* N = "";
    // One row per state, one column per operation (in the order above):
    // "run", "" (nothing happens) or the refusal logged.
    const char* expected[5][8] = {
        /* idle */ {R, N, R, N, R, N, R, N},
        /* recording to disk */ {N, R, kStartPlay, kStopPlay, N, N, kStartPlay, kStopPlay},
        /* recording to network */ {N, N, kStartPlay, kStopPlay, N, R, kStartPlay, kStopPlay},
        /* playing from disk */ {kStartRec, kStopRec, N, R, kStartRec, kStopRec, N, N},
        /* playing from network */ {kStartRec, kStopRec, N, N, kStartRec, kStopRec, N, R},
    };
    // A recording to play from, long enough to keep playing.
    engine->setHighQualityRecording(false);
    configureMicrophone(audiotest::ramp(8000 * 4), 8000);
    // Four seconds is more than the three that are primed at the start, so disk playback still has
    // something to read and stays in the playing state.
    record(4.0);
    const std::string keep = dir.file("keep.wav");
    // Recording to disk overwrites recording.wav, so a copy is kept and put back before each case
    // that needs a long disk playback.
    std::filesystem::copy_file(recordingPath, keep);

    for (int state = Idle; state <= PlayingNetwork; ++state) {
        for (size_t op = 0; op < std::size(operations); ++op) {
            SCOPED_TRACE(std::string("state ") + std::to_string(state) + ", " + operations[op].name);
            // Brings the engine back to idle from whatever the previous operation left running;
            // the Idle state therefore needs no case in the switch.
            engine->stopAll();
            // 16000 bytes are eight quarter-second slices. Three are taken by priming, so network
            // playback is still going when the operation is called.
            delegate->toPlay.assign(16000, 1);
            switch (state) {
            case RecordingDisk:
                engine->startRecordingToDisk();
                break;
            case RecordingNetwork:
                engine->startRecordingToNetwork();
                break;
            case PlayingDisk:
                std::filesystem::copy_file(keep, recordingPath,
                                           std::filesystem::copy_options::overwrite_existing);
                engine->startPlayingFromDisk();
                break;
            case PlayingNetwork:
                engine->startPlayingFromNetwork();
                break;
            }
            const bool recording = engine->isRecording();
            const bool playing = engine->isPlaying();
            // Makes sure the state was really reached; otherwise the row would be judged against
            // the wrong state.
            ASSERT_EQ(recording, state == RecordingDisk || state == RecordingNetwork);
            ASSERT_EQ(playing, state == PlayingDisk || state == PlayingNetwork);

            std::string log;
            {
                // Capturing starts only now, so the messages from setting up the state are not
                // mistaken for those of the operation.
                testsupport::LogCapture capture;
                (engine.get()->*operations[op].call)();
                log = capture.text();
            }
            // Held as a std::string so that the comparison with R below compares text and not
            // pointers.
            const std::string want = expected[state][op];
            if (want == R) {
                EXPECT_NE(log.find(operations[op].announcement), std::string::npos) << log;
            } else if (want.empty()) {
                // An ignored operation must leave no trace at all: no log line and no change of
                // state.
                EXPECT_EQ(log, "");
                EXPECT_EQ(engine->isRecording(), recording);
                EXPECT_EQ(engine->isPlaying(), playing);
            } else {
                EXPECT_NE(log.find(want), std::string::npos) << log;
                // A refusal has to come before the announcement, so neither "Starting" nor
                // "Stopping" may be logged beside it.
                EXPECT_EQ(log.find("Starting"), std::string::npos) << log;
                EXPECT_EQ(log.find("Stopping"), std::string::npos) << log;
                EXPECT_EQ(engine->isRecording(), recording);
                EXPECT_EQ(engine->isPlaying(), playing);
            }
        }
    }
}

// Queues and files are released exactly once, whatever the order of the
// stops (the sanitizers see any double release), and the next start works.
TEST_F(AudioEngineTest, StopsInAnyOrderReleaseOnce) {
    // Among the sequences are stops after stopAll(), repeated stopAll() calls and a second start
    // while recording, which are the orders in which a queue or file could be released twice.
    const std::vector<std::vector<void (AudioEngine::*)()>> sequences = {
        {&AudioEngine::startRecordingToDisk, &AudioEngine::stopRecordingToDisk, &AudioEngine::stopAll,
         &AudioEngine::stopAll},
        {&AudioEngine::startRecordingToDisk, &AudioEngine::stopAll, &AudioEngine::stopRecordingToDisk},
        {&AudioEngine::startRecordingToNetwork, &AudioEngine::stopAll, &AudioEngine::stopRecordingToNetwork,
         &AudioEngine::stopAll},
        {&AudioEngine::startPlayingFromDisk, &AudioEngine::stopPlayingFromDisk, &AudioEngine::stopAll},
        {&AudioEngine::startPlayingFromNetwork, &AudioEngine::stopAll, &AudioEngine::stopPlayingFromNetwork},
        {&AudioEngine::startRecordingToDisk, &AudioEngine::startRecordingToDisk, &AudioEngine::stopAll},
    };
    configureMicrophone(audiotest::ramp(44100), 44100);
    record(0.5);
    for (const auto& sequence : sequences) {
        // 4000 bytes are half a second of sound, so the 0.3 s step below reaches the stop while
        // the queue is still playing.
        delegate->toPlay.assign(4000, 1);
        for (auto call : sequence) {
            (engine.get()->*call)();
            // 0.3 s is less than a one-second recording buffer, so the stops also meet a buffer
            // that is only partly filled.
            audiotest::runVirtual(0.3);
        }
        EXPECT_FALSE(engine->isRecording());
        EXPECT_FALSE(engine->isPlaying());
    }
    record(0.5);
    EXPECT_EQ(audiotest::soxi("-s", recordingPath), "22050");
}

TEST_F(AudioEngineTest, AFailedFileWriteStopsTheRecordingWithALog) {
    configureMicrophone(audiotest::ramp(44100 * 3), 44100);
    engine->startRecordingToDisk();
    ASSERT_TRUE(engine->isRecording());

    // Exceeding the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored, the write fails with an error that the engine can handle.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    // 44 bytes of wave header and 44100 * 2 = 88200 bytes for one second fit with 1000 to spare.
    // The second buffer, written at about 2 s, does not. Only the soft limit is lowered, so it can
    // be raised again.
    limited.rlim_cur = 44 + 88200 + 1000; // room for the first second only
    std::string log;
    {
        testsupport::LogCapture capture;
        setrlimit(RLIMIT_FSIZE, &limited);
        audiotest::runVirtual(2.2);
        // The limit applies to the whole process, so it is lifted before anything else is written
        // to a file.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        log = capture.text();
    }

    EXPECT_FALSE(engine->isRecording());
    EXPECT_NE(log.find("stopping the recording"), std::string::npos) << log;
    EXPECT_EQ(audiotest::soxi("-s", recordingPath), "44100"); // what was written stays valid
    engine->stopRecordingToDisk();                            // nothing left to stop
    engine->stopAll();
    record(0.5); // and the next recording starts afresh
    EXPECT_EQ(audiotest::soxi("-s", recordingPath), "22050");
}

TEST_F(AudioEngineTest, DestroyingARecordingEngineKeepsWhatWasRecorded) {
    configureMicrophone(audiotest::ramp(44100 * 2), 44100);
    engine->startRecordingToDisk();
    audiotest::runVirtual(1.5);
    engine.reset();
    audiotest::runVirtual(1.0); // no callback reaches the destroyed engine
    // 1.5 s * 44100 = 66150 samples, so the destructor must also save the half second that had not
    // yet filled a buffer.
    EXPECT_EQ(audiotest::soxi("-s", recordingPath), "66150");
}

TEST_F(AudioEngineTest, ARecordingPathOfAnyLengthIsKeptWhole) {
    // Three names of 120 characters stay within the usual limit of 255 for a single name, while
    // the path as a whole goes beyond it.
    std::string deep =
        dir.file(std::string(120, 'a')) + "/" + std::string(120, 'b') + "/" + std::string(120, 'c');
    std::filesystem::create_directories(deep);
    const std::string path = deep + "/recording.wav";
    ASSERT_GT(path.size(), 255u);
    AudioEngine longPath(path);
    EXPECT_EQ(longPath.getFileURL().path(), path);
    EXPECT_TRUE(longPath.getFileURL().isFileURL());
    longPath.startRecordingToDisk();
    audiotest::runVirtual(0.2);
    longPath.stopRecordingToDisk();
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(AudioEngineTest, AFailedStartIsLoggedAndLeavesTheEngineIdle) {
    configureMicrophone(silenceThenTone(44100, 0.0, 1.0));
    // A loud clip first, so that the silent flag is false and the check after the failed start can
    // show that it was reset.
    record(0.5);
    ASSERT_FALSE(engine->clipWasSilent());
    AudioSystem::configure(AudioConfiguration::simulated(dir.file("no-microphone.wav")));
    testsupport::LogCapture capture;
    engine->startRecordingToDisk();
    engine->startRecordingToNetwork();
    EXPECT_FALSE(engine->isRecording());
    EXPECT_NE(capture.text().find("Record Failed"), std::string::npos);
    EXPECT_TRUE(engine->clipWasSilent()); // not the previous recording's analysis

    std::filesystem::remove(recordingPath);
    engine->startPlayingFromDisk(); // there is no recording
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_NE(capture.text().find("Play failed"), std::string::npos);
}

TEST_F(AudioEngineTest, ExportsTheDocumentsRecordingToMp3) {
    // Must be set before documents() is asked, so that the recording and the mp3 land in the
    // scratch directory and not in the user's home.
    setenv(Directories::kHomeVariable, dir.file("home").c_str(), 1);
    const std::string documents = Directories::documents();
    AudioEngine inDocuments(documents + "/recording.wav");
    inDocuments.setHighQualityRecording(false);
    configureMicrophone(audiotest::sine(8000, 2.0, 440, 0.5), 8000);
    inDocuments.startRecordingToDisk();
    audiotest::runVirtual(1.0);
    inDocuments.stopRecordingToDisk();
    {
        testsupport::LogCapture capture;
        EXPECT_TRUE(inDocuments.toMp3());
        EXPECT_NE(capture.text().find("done"), std::string::npos);
    }
    EXPECT_EQ(audiotest::soxi("-r", documents + "/recording.mp3"), "8000");

    std::filesystem::remove(documents + "/recording.wav");
    // The earlier capture has ended with its block, so the "done" found below belongs to this
    // second conversion.
    testsupport::LogCapture capture;
    EXPECT_FALSE(inDocuments.toMp3()); // logged, and still "done"
    EXPECT_NE(capture.text().find("file not found"), std::string::npos);
    EXPECT_NE(capture.text().find("done"), std::string::npos);
    unsetenv(Directories::kHomeVariable);
}

#if WT_SEQUENCE_CHECKS
TEST_F(AudioEngineTest, ACallFromAnotherThreadAbortsNamingTheEngine) {
    // The threadsafe style runs the test again in a new process, which suits a statement that
    // starts a thread of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The abort happens in the child process, so this one goes on. The message is matched as a
    // regular expression, hence the escaped parentheses.
    EXPECT_DEATH(testing_support::callFromWorker([&] { engine->setDelegate(delegate); }),
                 "AudioEngine::setDelegate called on thread 'worker' \\(tid [0-9]+\\) but AudioEngine belongs to "
                 "thread '[^']+' \\(tid [0-9]+, the main thread\\)");
}
#endif
