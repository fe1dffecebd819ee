#include "platform/http/Reachability.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

using namespace platform;

namespace {

// Answers the flags the test sets and notes where it was asked; a change is
// announced when the test says so.
class WatchedProvider : public ReachabilityProvider {
public:
    std::optional<uint32_t> flags(const ReachabilityTarget&) override {
        std::lock_guard lock(mutex_);
        if (isMainThread()) askedOnMain_ = true;
        return flags_;
    }
    int addChangeListener(std::function<void()> changed) override {
        std::lock_guard lock(mutex_);
        listeners_.emplace(++next_, std::move(changed));
        return next_;
    }
    void removeChangeListener(int token) override {
        std::lock_guard lock(mutex_);
        listeners_.erase(token);
    }
    void announce(uint32_t flags) {
        std::vector<std::function<void()>> listeners;
        {
            std::lock_guard lock(mutex_);
            flags_ = flags;
            for (auto& [token, listener] : listeners_) listeners.push_back(listener);
        }
        for (auto& listener : listeners) listener();
    }
    bool askedOnMain() {
        std::lock_guard lock(mutex_);
        return askedOnMain_;
    }

private:
    std::mutex mutex_;
    uint32_t flags_ = 0;
    bool askedOnMain_ = false;
    std::map<int, std::function<void()>> listeners_;
    int next_ = 0;
};

} // namespace

TEST(Reachability, ANetworkChangeLooksUpFlagsOffTheMainThread) {
    // Reading a host name's flags may block on name resolution: the main run
    // loop only receives the answer.
    ASSERT_TRUE(isMainThread());
    auto provider = std::make_shared<WatchedProvider>();
    Reachability::setProvider(provider);
    auto reachability = Reachability::withName("example.invalid");
    std::vector<uint32_t> delivered; // main thread only
    reachability->setCallback([&delivered](uint32_t flags) {
        EXPECT_TRUE(isMainThread());
        delivered.push_back(flags);
    });
    reachability->scheduleWithMainRunLoop();
    provider->announce(kReachabilityFlagReachable);
    EXPECT_TRUE(RunLoop::main()->runUntil([&] { return !delivered.empty(); }, 20));
    EXPECT_EQ(delivered.back(), uint32_t(kReachabilityFlagReachable));
    EXPECT_FALSE(provider->askedOnMain());
    reachability->unscheduleFromMainRunLoop();
    Reachability::setProvider(nullptr);
}
