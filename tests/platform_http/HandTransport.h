#pragma once
// A stand-in transport for the URL-session tests that drive a task's
// exchange by hand: the test plays the transfer thread, byte for byte, and
// fires the timers the task set when it says so (no time passes by itself).

#include "platform/http/TransferEngine.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace testing_support {

namespace http = platform::http_detail;

// Hands the task's exchange to the test (and holds the exchange: the
// exchange holds its session, which holds this).
class HandTransport : public http::Transport {
public:
    std::shared_ptr<http::ConnectionPool> makePool() override { return nullptr; }
    TransferId start(http::TransferRequest&&, std::shared_ptr<http::TransferClient> client,
                     std::shared_ptr<http::ConnectionPool>) override {
        std::lock_guard lock(mutex_);
        client_ = std::move(client);
        return ++starts_;
    }
    void cancel(TransferId) override {}
    void setSuspended(TransferId, bool) override {}
    void resumeReceiving(TransferId) override {
        std::lock_guard lock(mutex_);
        ++resumes_;
    }
    void after(double, std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        timers_.push_back(std::move(work));
    }

    // The latest exchange started.
    std::shared_ptr<http::TransferClient> client() {
        std::lock_guard lock(mutex_);
        return client_.lock();
    }
    int starts() {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    int resumes() {
        std::lock_guard lock(mutex_);
        return resumes_;
    }
    // Runs the timers set so far, as if their time had come.
    void fireTimers() {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mutex_);
            due.swap(timers_);
        }
        for (auto& work : due) work();
    }

private:
    std::mutex mutex_;
    std::weak_ptr<http::TransferClient> client_;
    int starts_ = 0;
    int resumes_ = 0;
    std::vector<std::function<void()>> timers_;
};

} // namespace testing_support
