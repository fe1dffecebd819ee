#pragma once
// Drives the application's network-activity flag from the HTTP client's task
// notifications: shown once activity has lasted activationDelay (1.0 s), so
// brief requests cause no flicker, and hidden completionDelay (0.17 s) after
// the last task ends, so back-to-back requests show one continuous
// indicator. A caller may take the changes through an action block instead.
// One process-wide instance, disabled until enabled.
//
// Tasks are counted by identity: a task that is suspended and then completes
// is counted down once, not twice.
//
// The property observer, the action block and the application's flag are
// called on the thread that made the change, after the manager has let go
// of its lock: they may call the manager, from that thread or another.

#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/Timer.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class WCNetworkActivityIndicatorManager {
public:
    enum class State : int32_t { NotActive = 0, DelayingStart = 1, Active = 2, DelayingEnd = 3 };
    using ActionBlock = std::function<void(bool visible)>;
    // Called with "activityCount", "networkActivityIndicatorVisible" or "currentState" after each change.
    using PropertyObserver = std::function<void(const std::string& key)>;

    static WCNetworkActivityIndicatorManager& sharedManager();
    WCNetworkActivityIndicatorManager();
    ~WCNetworkActivityIndicatorManager();
    WCNetworkActivityIndicatorManager(const WCNetworkActivityIndicatorManager&) = delete;
    WCNetworkActivityIndicatorManager& operator=(const WCNetworkActivityIndicatorManager&) = delete;

    bool isEnabled() const;
    // Disabling hides the indicator and cancels both delays at once.
    void setEnabled(bool enabled);
    bool isNetworkActivityIndicatorVisible() const;
    bool isNetworkActivityOccurring() const;
    int32_t activityCount() const;
    State currentState() const;
    double activationDelay() const {
        platform::MutexLock lock(lock_);
        return activationDelay_;
    }
    void setActivationDelay(double seconds) {
        platform::MutexLock lock(lock_);
        activationDelay_ = seconds;
    }
    double completionDelay() const {
        platform::MutexLock lock(lock_);
        return completionDelay_;
    }
    void setCompletionDelay(double seconds) {
        platform::MutexLock lock(lock_);
        completionDelay_ = seconds;
    }

    void setNetworkingActivityActionWithBlock(ActionBlock block);
    void setPropertyObserver(PropertyObserver observer);

    void incrementActivityCount();
    void decrementActivityCount();
    void setActivityCount(int32_t count);

private:
    // What a change made under the lock leaves to tell once the lock is let
    // go: the properties that changed, in order, and the indicator's new
    // visibility, with the callbacks in force at the change.
    struct Announcements {
        std::vector<std::string> keys;
        std::optional<bool> visible;
        PropertyObserver observer;
        ActionBlock action;
    };

    void networkRequestDidStart(const platform::Notification& notification);
    void networkRequestDidFinish(const platform::Notification& notification);
    void scheduleUpdate();
    void updateCurrentStateForNetworkActivityChange();
    // Under the lock, moves to the state `next` picks (nothing: stays where it
    // is); then tells of the changes with the lock let go.
    void transition(const std::function<std::optional<State>()>& next) WT_EXCLUDES(lock_);
    // The lock is held for the ones taking Announcements.
    void setCurrentState(State state, Announcements& out) WT_REQUIRES(lock_);
    void setNetworkActivityIndicatorVisible(bool visible, Announcements& out) WT_REQUIRES(lock_);
    void announce(const std::string& key, Announcements& out) const WT_REQUIRES(lock_);
    void startActivationDelayTimer() WT_REQUIRES(lock_);
    void startCompletionDelayTimer() WT_REQUIRES(lock_);
    void cancelTimers() WT_REQUIRES(lock_);
    static void deliver(const Announcements& announcements);

    mutable platform::Mutex lock_;
    bool enabled_ WT_GUARDED_BY(lock_) = false;
    bool visible_ WT_GUARDED_BY(lock_) = false;
    int32_t activityCount_ WT_GUARDED_BY(lock_) = 0;
    State state_ WT_GUARDED_BY(lock_) = State::NotActive;
    double activationDelay_ WT_GUARDED_BY(lock_) = 1.0;
    double completionDelay_ WT_GUARDED_BY(lock_) = 0.17;
    ActionBlock actionBlock_ WT_GUARDED_BY(lock_);
    PropertyObserver propertyObserver_ WT_GUARDED_BY(lock_);
    std::set<const void*> tasksInFlight_ WT_GUARDED_BY(lock_);
    std::shared_ptr<platform::Timer> activationDelayTimer_ WT_GUARDED_BY(lock_);
    std::shared_ptr<platform::Timer> completionDelayTimer_ WT_GUARDED_BY(lock_);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<platform::NotificationCenter::Token> tokens_;
};
