#include "platform/audio/AudioSession.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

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
