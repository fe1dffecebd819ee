#include "platform/audio/AudioSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

using platform::AudioSession;

TEST(AudioSession, RecordPermissionIsAnsweredOnAnotherThread) {
    auto& session = AudioSession::shared();
    for (const bool granted : {true, false, true}) {
        session.setRecordPermissionGranted(granted);
        std::promise<std::pair<bool, std::thread::id>> answer;
        session.requestRecordPermission([&answer](bool ok) {
            answer.set_value({ok, std::this_thread::get_id()});
        });
        auto future = answer.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto [ok, thread] = future.get();
        EXPECT_EQ(ok, granted);
        EXPECT_NE(thread, std::this_thread::get_id());
    }
}

TEST(AudioSession, OutputVolumeChangesAreReportedOnTheSessionThread) {
    auto& session = AudioSession::shared();
    session.setOutputVolume(1.0f);
    session.drain();
    std::vector<float> heard;
    std::vector<std::thread::id> threads;
    const int token = session.addOutputVolumeObserver([&](float v) {
        heard.push_back(v);
        threads.push_back(std::this_thread::get_id());
    });
    session.setOutputVolume(0.25f);
    session.setOutputVolume(0.25f); // no change, no report
    session.setOutputVolume(-3.0f); // clamped
    session.setOutputVolume(7.0f);
    session.drain();
    session.removeOutputVolumeObserver(token);
    session.setOutputVolume(0.5f);
    session.drain();
    EXPECT_EQ(heard, (std::vector<float>{0.25f, 0.0f, 1.0f}));
    for (const auto& id : threads)
        EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(session.outputVolume(), 0.5f);
    session.setOutputVolume(1.0f);
    session.drain();
}

// An observer (or an answer) that drains the session runs on the session's
// own thread: the drain delivers what is queued behind it there, in order,
// instead of waiting for the thread it is on. Exits 0 when it did.
namespace {
[[noreturn]] void drainFromAnObserverAndExit() {
    auto& session = AudioSession::shared();
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    session.requestRecordPermission([opened](bool) { opened.wait(); }); // holds the session's thread
    std::vector<float> heard;
    std::promise<std::vector<float>> drained;
    session.addOutputVolumeObserver([&](float volume) {
        heard.push_back(volume);
        if (volume != 0.25f)
            return;
        session.drain();
        drained.set_value(heard);
    });
    session.setOutputVolume(0.25f);
    session.setOutputVolume(0.5f); // queued behind the change whose observer drains
    gate.set_value();
    auto result = drained.get_future();
    const bool delivered = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
                           result.get() == std::vector<float>{0.25f, 0.5f};
    std::_Exit(delivered ? 0 : 1);
}
} // namespace

// In a child process, so a drain that waits for itself fails the row instead
// of hanging the suite.
TEST(AudioSession, ADrainOnTheSessionThreadDeliversWhatIsQueued) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(drainFromAnObserverAndExit(), ::testing::ExitedWithCode(0), "");
}
