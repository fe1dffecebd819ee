#pragma once
// Shared by the audio suites: a scratch directory, sox and soxi, sample
// makers, and a driver that runs the current run loop on the virtual clock.

#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioSession.h"
#include "platform/foundation/Clock.h"
#include "platform/runloop/Deadline.h"
#include "platform/runloop/RunLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace audiotest {

// A fresh directory under the test's working directory, removed afterwards.
class ScratchDirectory {
public:
    ScratchDirectory() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        path_ = std::filesystem::current_path() / ("scratch-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDirectory() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Runs a shell command and returns its standard output (trimmed).
inline std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe))
            out += chunk;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

inline std::string soxi(const std::string& option, const std::string& file) {
    return run("soxi " + option + " '" + file + "' 2>/dev/null");
}

inline std::vector<int16_t> sine(double rate, double seconds, double frequency, double amplitude) {
    std::vector<int16_t> samples(size_t(std::lround(rate * seconds)));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            int16_t(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * frequency * double(i) / rate)));
    return samples;
}

// Samples that say where they are: sample i holds i modulo 30000.
inline std::vector<int16_t> ramp(size_t count) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = int16_t(i % 30000);
    return samples;
}

inline void writeWave(const std::string& path, double rate, const std::vector<int16_t>& samples) {
    auto file = platform::AudioFile::create(path, platform::AudioStreamDescription::pcm16(rate));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->writePackets(0, uint32_t(samples.size()), samples.data()), platform::AudioStatus::Ok);
    ASSERT_EQ(file->close(), platform::AudioStatus::Ok);
}

inline std::vector<int16_t> readWave(const std::string& path) {
    auto file = platform::AudioFile::open(path);
    if (!file)
        return {};
    std::vector<int16_t> samples(size_t(file->packetCount()) * file->dataFormat().channelsPerFrame);
    uint32_t count = uint32_t(file->packetCount());
    file->readPackets(0, &count, samples.data());
    return samples;
}

inline double rms(const int16_t* samples, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += (samples[i] / 32768.0) * (samples[i] / 32768.0);
    return count ? std::sqrt(sum / double(count)) : 0;
}

// Handles everything due on the current run loop, without moving the clock.
inline void drainRunLoop() {
    auto loop = platform::RunLoop::current();
    while (loop->runOnce(platform::RunLoop::kDefaultMode, platform::deadlineNow()) ==
           platform::RunLoop::RunResult::HandledSource) {
    }
}

// Lets what the audio session's own thread answers (record permission,
// volume) reach the main thread and be handled there, until `done` holds:
// once that thread is idle its answers wait on the main queue, so each round
// is a gate, never a wait for the clock. Gives up after a bounded number of rounds.
inline void deliverSessionAnswers() {
    platform::AudioSession::shared().drain();
    drainRunLoop();
}
inline bool deliverSessionAnswersUntil(const std::function<bool()>& done) {
    for (int round = 0; round < 100 && !done(); ++round)
        deliverSessionAnswers();
    return done();
}

// Moves the virtual clock forward in small steps, handling what falls due.
inline void runVirtual(double seconds, double step = 0.005) {
    const int64_t end = platform::Clock::monotonicNanos() + int64_t(std::llround(seconds * 1e9));
    drainRunLoop();
    while (platform::Clock::monotonicNanos() < end) {
        const int64_t next =
            std::min(end, platform::Clock::monotonicNanos() + int64_t(std::llround(step * 1e9)));
        platform::Clock::advanceTo(next);
        drainRunLoop();
    }
}

// Moves the virtual clock until the predicate holds (at most `limit` seconds).
inline bool runVirtualUntil(const std::function<bool()>& done, double limit = 30.0, double step = 0.005) {
    const int64_t end = platform::Clock::monotonicNanos() + int64_t(std::llround(limit * 1e9));
    drainRunLoop();
    while (!done()) {
        if (platform::Clock::monotonicNanos() >= end)
            return false;
        platform::Clock::advance(int64_t(std::llround(step * 1e9)));
        drainRunLoop();
    }
    return true;
}

// Every test of these suites runs on the virtual clock.
class VirtualClockTest : public ::testing::Test {
protected:
    void SetUp() override { platform::Clock::useVirtual(); }
    void TearDown() override {
        drainRunLoop();
        platform::Clock::useReal();
    }
};

} // namespace audiotest
