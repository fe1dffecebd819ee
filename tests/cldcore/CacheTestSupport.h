#pragma once
// What the cache tests share: a scratch root directory, the virtual clock
// (entry dates and age limits move only when a test says so) and a latch for
// callbacks that run on the caches' queues.

#include "platform/foundation/Clock.h"
#include "platform/foundation/Directories.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

class CacheTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The trash directory lives under the home; keep it out of the real one.
        if (!std::getenv(platform::Directories::kHomeVariable)) {
            const auto home =
                std::filesystem::temp_directory_path() / ("cldcore-home-" + std::to_string(::getpid()));
            setenv(platform::Directories::kHomeVariable, home.c_str(), 1);
        }
    }
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("cldcore-cache-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        platform::Clock::useVirtual();
    }
    void TearDown() override {
        platform::Clock::useReal();
        std::filesystem::remove_all(root_);
    }
    static void advanceSeconds(double seconds) {
        platform::Clock::advance(static_cast<int64_t>(seconds * 1e9));
    }
    std::string root() const { return root_.string(); }

    std::filesystem::path root_;
};

// Counts callbacks; wait() gives up after a real-time bound so a lost
// callback fails the test instead of hanging it.
class Latch {
public:
    explicit Latch(int count = 1) : count_(count) {}
    void countDown() {
        std::lock_guard guard(lock_);
        if (--count_ <= 0)
            done_.notify_all();
    }
    bool wait() {
        std::unique_lock guard(lock_);
        return done_.wait_for(guard, std::chrono::seconds(20), [&] { return count_ <= 0; });
    }

private:
    std::mutex lock_;
    std::condition_variable done_;
    int count_;
};
