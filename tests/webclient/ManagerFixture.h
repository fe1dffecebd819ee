#pragma once
// A URL session manager under test, with helpers to wait on the main run loop.

#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "webclient/WCURLSessionManager.h"
#include "webclient/WCURLSessionNotifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace testing_support {

// Runs the main loop until the predicate holds (20 s at most). Work on other
// threads that changes what the predicate reads must call wakeMain().
inline bool runMainUntil(const std::function<bool()>& predicate) { return platform::RunLoop::main()->runUntil(predicate, 20); }
inline void wakeMain() {
    platform::RunLoop::main()->perform([] {});
}

// What a completion handler received.
struct Completion {
    std::shared_ptr<const platform::HTTPURLResponse> response;
    platform::Value object;
    platform::ErrorPtr error;
    bool onMain = false;
};

struct ManagerUnderTest {
    explicit ManagerUnderTest(std::optional<platform::URLSessionConfiguration> configuration = std::nullopt)
        : manager(WCURLSessionManager::create(std::move(configuration))) {}
    explicit ManagerUnderTest(std::shared_ptr<WCURLSessionManager> made) : manager(std::move(made)) {}
    ~ManagerUnderTest() {
        std::atomic<bool> invalidated = false;
        auto& center = platform::NotificationCenter::defaultCenter();
        const auto token = center.addObserver(SessionDidInvalidateNotification, manager->session(), [&](const platform::Notification&) {
            invalidated = true;
            wakeMain();
        });
        manager->invalidateSessionCancelingTasks(true);
        EXPECT_TRUE(runMainUntil([&] { return invalidated.load(); }));
        center.removeObserver(token);
    }

    // A completion handler that records into `into` (read it on the main thread).
    WCURLSessionManager::CompletionHandler recordInto(std::optional<Completion>& into) {
        return [&into](std::shared_ptr<const platform::HTTPURLResponse> response, platform::Value object, platform::ErrorPtr error) {
            into = Completion{std::move(response), std::move(object), std::move(error), platform::RunLoop::main()->isCurrent()};
        };
    }
    // Resumes the task and waits for the completion.
    Completion run(const std::shared_ptr<platform::URLSessionTask>& task, std::optional<Completion>& completion) {
        task->resume();
        EXPECT_TRUE(runMainUntil([&] { return completion.has_value(); }));
        return completion.value_or(Completion{});
    }

    std::shared_ptr<WCURLSessionManager> manager;
};

// Records one notification name's posts on the main thread.
class NotificationLog {
public:
    explicit NotificationLog(const char* name, platform::ObjectPtr object = nullptr) {
        token_ = platform::NotificationCenter::defaultCenter().addObserver(name, std::move(object), [this](const platform::Notification& n) {
            std::lock_guard lock(mutex_);
            posts_.push_back(n);
            wakeMain();
        });
    }
    ~NotificationLog() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }
    std::vector<platform::Notification> posts() {
        std::lock_guard lock(mutex_);
        return posts_;
    }
    size_t count() { return posts().size(); }

private:
    std::mutex mutex_;
    std::vector<platform::Notification> posts_;
    platform::NotificationCenter::Token token_ = 0;
};

} // namespace testing_support
