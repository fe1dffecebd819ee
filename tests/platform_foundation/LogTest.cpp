#include "platform/foundation/Log.h"
#include "platform/foundation/Clock.h"

#include "support/LogCapture.h"
#include "support/OtherThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <latch>
#include <mutex>
#include <regex>
#include <thread>

using namespace platform;

TEST(Log, WritesTimestampedLines) {
    std::vector<std::string> lines;
    Log::setSink([&](const std::string& line) { lines.push_back(line); });
    Log::write("dealloc: Server");
    Log::writeFormat("got %d packets from %s", 3, "peer");
    Log::setSink(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    const std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^\[ ]+\[\d+:\d+\] (.*))");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, form)) << lines[0];
    EXPECT_EQ(match[1], "dealloc: Server");
    ASSERT_TRUE(std::regex_match(lines[1], match, form)) << lines[1];
    EXPECT_EQ(match[1], "got 3 packets from peer");
}

TEST(Log, TimeComesFromThePlatformClock) {
    setenv("TZ", "UTC", 1);
    tzset();
    Clock::useVirtual(784111777.25);
    const std::string line = Log::formatLine("x");
    Clock::useReal();
    EXPECT_TRUE(line.starts_with("1994-11-06 08:49:37.250 ")) << line;
}

// The log holds none of its locks while its sink runs: a sink may wait for
// another thread that logs, or for a lock that a logging thread holds. Were
// the sink called under the log's lock, the other thread's line would wait
// for it, and the bounded wait below would run out.
TEST(LogSink, ASinkMayWaitForAnotherThreadThatLogs) {
    testsupport::CollectedLines capture;
    std::atomic<bool> finished = false;
    testing_support::OtherThread other;
    Log::setSink([&](const std::string& line) {
        capture.take(line);
        if (line.ends_with("] first"))
            finished = other.runAndWait([] { Log::write("from the other thread"); });
    });
    Log::write("first");
    Log::setSink(nullptr);
    EXPECT_TRUE(finished);
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"first", "from the other thread"}));
}

TEST(LogSink, ASinkMayTakeALockThatALoggingThreadHolds) {
    testsupport::CollectedLines capture;
    std::mutex story; // the sink owner's lock, held by a thread that logs
    std::latch sinkWaits(1);
    Log::setSink([&](const std::string& line) {
        if (line.ends_with("] needs the story")) {
            sinkWaits.count_down();
            std::lock_guard guard(story);
        }
        capture.take(line);
    });
    std::unique_lock holding(story);
    std::thread writer([] { Log::write("needs the story"); });
    sinkWaits.wait(); // the writer's sink call now waits for the story
    std::atomic<bool> finished = false;
    {
        testing_support::OtherThread other;
        finished = other.runAndWait([] { Log::write("told while the story is held"); });
        holding.unlock();
    }
    writer.join();
    Log::setSink(nullptr);
    EXPECT_TRUE(finished);
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"told while the story is held", "needs the story"}));
}

// A line a sink writes while it takes one goes to standard error: it cannot
// recurse into the sink, and it is not lost.
TEST(LogSink, ALineASinkWritesGoesToStandardError) {
    std::vector<std::string> lines;
    Log::setSink([&](const std::string& line) {
        lines.push_back(line);
        Log::write("written by the sink");
    });
    testing::internal::CaptureStderr();
    Log::write("taken by the sink");
    const std::string standardError = testing::internal::GetCapturedStderr();
    Log::setSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("] taken by the sink")) << lines[0];
    EXPECT_NE(standardError.find("] written by the sink\n"), std::string::npos) << standardError;
}

// Replacing the sink waits for the calls of the old one still running, so
// its owner may let go of what it captured; a sink may replace itself.
TEST(LogSink, ReplacingASinkWaitsForItsRunningCalls) {
    std::latch inside(1), release(1);
    std::atomic<bool> callEnded = false, replaced = false, endedBeforeReplaced = false;
    std::atomic<int> probes = 0;
    Log::setSink([&](const std::string& line) {
        if (!line.ends_with("] held in the sink")) {
            ++probes;
            return;
        }
        inside.count_down();
        release.wait();
        callEnded = true;
    });
    std::thread writer([] { Log::write("held in the sink"); });
    inside.wait();
    std::thread replacer([&] {
        Log::setSink(nullptr);
        endedBeforeReplaced = callEnded.load();
        replaced = true;
    });
    // Once the old sink is replaced a line no longer reaches it; the
    // replacement itself still waits for the call held in it.
    testing::internal::CaptureStderr();
    for (int seen = -1, tries = 0; seen != probes && tries < 100000; ++tries) {
        seen = probes;
        Log::write("probe");
    }
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(replaced);
    release.count_down();
    writer.join();
    replacer.join();
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(endedBeforeReplaced);

    int calls = 0;
    Log::setSink([&](const std::string&) {
        ++calls;
        Log::setSink(nullptr); // does not wait for itself
    });
    Log::write("once");
    testing::internal::CaptureStderr();
    Log::write("to standard error");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("] to standard error\n"), std::string::npos);
    EXPECT_EQ(calls, 1);
}

// Lines of one thread reach the sink in order and whole while other threads
// write at the same time.
TEST(LogSink, EachThreadsLinesArriveWholeAndInOrder) {
    testsupport::LogCapture capture;
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) Log::writeFormat("writer %d line %d %s", t, i, std::string(100, 'x').c_str());
        });
    for (auto& writer : writers) writer.join();
    std::vector<int> next(kThreads, 0);
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), size_t(kThreads * kLines));
    for (const auto& message : messages) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(message.c_str(), "writer %d line %d", &t, &i), 2) << message;
        ASSERT_TRUE(t >= 0 && t < kThreads) << message;
        EXPECT_EQ(i, next[size_t(t)]++) << message;
        EXPECT_TRUE(message.ends_with(" " + std::string(100, 'x'))) << message;
    }
}
