/*
 * Worker callbacks store what they are given under one mutex, and the final one sets a flag that
 * wakes the test blocked in wait().
 */
#pragma once
// A transfer client for the engine's tests: records the head, the body and
// the outcome the worker reports, and lets the test wait for the end.

#include "platform/http/TransferEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testing_support {

class RecordingTransferClient : public platform::http_detail::TransferClient {
public:
    void transferReceivedHead(platform::http_detail::TransferHead head) override {
        std::lock_guard lock(mutex_);
        head_ = std::move(head);
        ++heads_;
    }
    bool transferReceivedBody(const uint8_t* bytes, size_t length) override {
        {
            std::lock_guard lock(mutex_);
            body_.insert(body_.end(), bytes, bytes + length);
        }
        // wait() checks finished_ alone and sleeps on after this; the wake-up serves a test that
        // waits on done_ itself for body bytes.
        done_.notify_all();
        return true;
    }
    void transferProgress(int64_t, int64_t) override {}
    void transferFinished(const platform::http_detail::TransferOutcome& outcome) override {
        std::lock_guard lock(mutex_);
        outcome_ = outcome;
        finished_ = true;
        done_.notify_all();
    }

    platform::http_detail::TransferOutcome wait() {
        std::unique_lock lock(mutex_);
        // If the end does not come in 20 seconds, the test is marked failed and the default
        // outcome is returned instead of hanging.
        EXPECT_TRUE(done_.wait_for(lock, std::chrono::seconds(20), [&] { return finished_; }));
        return outcome_;
    }

    // Tests read the fields below directly: under this mutex while the exchange may still run,
    // without it once wait() has seen the end.
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    platform::http_detail::TransferOutcome outcome_;
    platform::http_detail::TransferHead head_;
    int heads_ = 0;
    platform::Bytes body_;
};

} // namespace testing_support
