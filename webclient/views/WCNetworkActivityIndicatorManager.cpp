/*
 * Counts network tasks from their notifications and turns the count into a visible or hidden
 * indicator through a four-state machine. A change of count queues an update on the main queue,
 * which picks the next state; two timers make the delayed moves. State changes run under one lock
 * and collect what must be told in an Announcements value, which is delivered after the lock is
 * released. Keep that split when adding a change, because observers and action blocks may call
 * back into the manager.
 */
#include "webclient/views/WCNetworkActivityIndicatorManager.h"

#include "platform/http/URLSessionTask.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "webclient/WCURLSessionNotifications.h"

using State = WCNetworkActivityIndicatorManager::State;

WCNetworkActivityIndicatorManager& WCNetworkActivityIndicatorManager::sharedManager() {
    // Allocated and not deleted, so the observers and timers that capture this pointer stay valid
    // until the process ends.
    static WCNetworkActivityIndicatorManager* instance = new WCNetworkActivityIndicatorManager; // lives for the process
    return *instance;
}

WCNetworkActivityIndicatorManager::WCNetworkActivityIndicatorManager() {
    auto& center = platform::NotificationCenter::defaultCenter();
    tokens_.push_back(center.addObserver(TaskDidResumeNotification, nullptr,
                                         [this](const platform::Notification& n) { networkRequestDidStart(n); }));
    // Suspending and completing both count as a finish; the set of tasks in flight keeps a task
    // that does both from being counted down twice.
    for (const char* name : {TaskDidSuspendNotification, TaskDidCompleteNotification}) {
        tokens_.push_back(center.addObserver(name, nullptr, [this](const platform::Notification& n) { networkRequestDidFinish(n); }));
    }
}

WCNetworkActivityIndicatorManager::~WCNetworkActivityIndicatorManager() {
    // Observers go first, then the shared flag is cleared so that updates still queued on the main
    // queue do nothing when they run.
    for (auto token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    *alive_ = false;
    cancelTimers();
}

bool WCNetworkActivityIndicatorManager::isEnabled() const {
    platform::MutexLock lock(lock_);
    return enabled_;
}

void WCNetworkActivityIndicatorManager::setEnabled(bool enabled) {
    transition([&]() -> std::optional<State> {
        lock_.assertHeld(); // transition asks with the lock held
        enabled_ = enabled;
        // Enabling picks no state itself; counting goes on while disabled, so the next queued
        // update acts on the count as it then stands.
        if (!enabled) return State::NotActive;
        return std::nullopt;
    });
}

bool WCNetworkActivityIndicatorManager::isNetworkActivityIndicatorVisible() const {
    platform::MutexLock lock(lock_);
    return visible_;
}

bool WCNetworkActivityIndicatorManager::isNetworkActivityOccurring() const {
    platform::MutexLock lock(lock_);
    return activityCount_ > 0;
}

int32_t WCNetworkActivityIndicatorManager::activityCount() const {
    platform::MutexLock lock(lock_);
    return activityCount_;
}

State WCNetworkActivityIndicatorManager::currentState() const {
    platform::MutexLock lock(lock_);
    return state_;
}

void WCNetworkActivityIndicatorManager::setNetworkingActivityActionWithBlock(ActionBlock block) {
    platform::MutexLock lock(lock_);
    actionBlock_ = std::move(block);
}

void WCNetworkActivityIndicatorManager::setPropertyObserver(PropertyObserver observer) {
    platform::MutexLock lock(lock_);
    propertyObserver_ = std::move(observer);
}

void WCNetworkActivityIndicatorManager::announce(const std::string& key, Announcements& out) const {
    out.keys.push_back(key);
    // The observer is copied while the lock is held, so delivery can call it without the lock even
    // if it is replaced meanwhile.
    out.observer = propertyObserver_;
}

void WCNetworkActivityIndicatorManager::deliver(const Announcements& announcements) {
    if (announcements.observer) {
        for (const auto& key : announcements.keys) announcements.observer(key);
    }
    // Empty when the change did not affect visibility, as with a mere change of count; then
    // neither the action block nor the application is called.
    if (!announcements.visible) return;
    if (announcements.action) {
        // An action block replaces the application's flag rather than adding to it.
        announcements.action(*announcements.visible);
    } else {
        platform::ui::Application::shared().setNetworkActivityIndicatorVisible(*announcements.visible);
    }
}

void WCNetworkActivityIndicatorManager::incrementActivityCount() {
    Announcements announcements;
    {
        platform::MutexLock lock(lock_);
        ++activityCount_;
        announce("activityCount", announcements);
    }
    // Delivered outside the inner scope, once the lock is free, since the observer may read the
    // count back through a method that locks.
    deliver(announcements);
    scheduleUpdate();
}

void WCNetworkActivityIndicatorManager::decrementActivityCount() {
    Announcements announcements;
    {
        platform::MutexLock lock(lock_);
        // The count stops at 0, so a surplus decrement cannot cancel out a later increment.
        activityCount_ = std::max(activityCount_ - 1, 0);
        announce("activityCount", announcements);
    }
    deliver(announcements);
    scheduleUpdate();
}

void WCNetworkActivityIndicatorManager::setActivityCount(int32_t count) {
    {
        platform::MutexLock lock(lock_);
        // The set of tasks in flight is left alone, so a known task still counts down when it
        // finishes: set to 0 with one task running, its finish gives max(-1, 0), which is 0.
        activityCount_ = count;
    }
    scheduleUpdate();
}

namespace {
// The task a notification is about, when it is a task with a URL.
const void* countedTask(const platform::Notification& notification) {
    // Notifications about other objects, or about a task with an empty URL, give null and are not
    // counted. The pointer serves only as an identity.
    const auto task = std::dynamic_pointer_cast<platform::URLSessionTask>(notification.object);
    return task && !task->originalRequest().url().empty() ? task.get() : nullptr;
}
} // namespace

void WCNetworkActivityIndicatorManager::networkRequestDidStart(const platform::Notification& notification) {
    const void* task = countedTask(notification);
    if (!task) return;
    {
        platform::MutexLock lock(lock_);
        // A task resumed again while in flight is already in the set and is not counted twice. The
        // lock is released before the increment, which takes it itself.
        if (!tasksInFlight_.insert(task).second) return;
    }
    incrementActivityCount();
}

void WCNetworkActivityIndicatorManager::networkRequestDidFinish(const platform::Notification& notification) {
    const void* task = countedTask(notification);
    if (!task) return;
    {
        platform::MutexLock lock(lock_);
        // Nothing erased means the task was already counted down or its start was not seen, so the
        // count stays as it is.
        if (tasksInFlight_.erase(task) == 0) return;
    }
    decrementActivityCount();
}

void WCNetworkActivityIndicatorManager::scheduleUpdate() {
    // The flag is captured as a shared pointer of its own, so it can still be read after the
    // manager is gone. The count is read when the block runs, not when it is queued.
    platform::DispatchQueue::main()->async([this, alive = alive_] {
        if (*alive) updateCurrentStateForNetworkActivityChange();
    });
}

void WCNetworkActivityIndicatorManager::updateCurrentStateForNetworkActivityChange() {
    transition([this]() -> std::optional<State> {
        lock_.assertHeld(); // transition asks with the lock held
        if (!enabled_) return std::nullopt;
        const bool occurring = activityCount_ > 0;
        switch (state_) {
        case State::NotActive:
            if (occurring) return State::DelayingStart;
            break;
        // Changes of count neither restart nor cut short this delay; the timer decides when it
        // fires. With a delay of 1.0 s, a lone request lasting 0.3 s leaves the count at 0 by
        // then, and the indicator is not shown.
        case State::DelayingStart:
            break;
        case State::Active:
            if (!occurring) return State::DelayingEnd;
            break;
        case State::DelayingEnd:
            // New activity within the end delay goes straight back to Active, without a second
            // start delay and with the indicator still showing.
            if (occurring) return State::Active;
            break;
        }
        return std::nullopt;
    });
}

void WCNetworkActivityIndicatorManager::transition(const std::function<std::optional<State>()>& next) {
    Announcements announcements;
    {
        platform::MutexLock lock(lock_);
        // Choosing the state and entering it happen under one hold of the lock, so the count
        // cannot change in between.
        if (const auto state = next()) setCurrentState(*state, announcements);
    }
    deliver(announcements);
}

void WCNetworkActivityIndicatorManager::setCurrentState(State state, Announcements& out) {
    // Entering the current state again announces nothing and leaves its timer running.
    if (state == state_) return;
    state_ = state;
    announce("currentState", out);
    switch (state) {
    case State::NotActive:
        // Both delays are dropped here, so disabling during either one leaves no timer to change
        // the state later.
        cancelTimers();
        setNetworkActivityIndicatorVisible(false, out);
        break;
    case State::DelayingStart:
        startActivationDelayTimer();
        break;
    case State::Active:
        // Without this, an end delay begun earlier would still fire and hide the indicator during
        // renewed activity.
        if (completionDelayTimer_) completionDelayTimer_->invalidate();
        setNetworkActivityIndicatorVisible(true, out);
        break;
    case State::DelayingEnd:
        startCompletionDelayTimer();
        break;
    }
}

void WCNetworkActivityIndicatorManager::setNetworkActivityIndicatorVisible(bool visible, Announcements& out) {
    // Returning from DelayingEnd to Active stops here, because the indicator is already visible;
    // only the state change is announced.
    if (visible == visible_) return;
    visible_ = visible;
    announce("networkActivityIndicatorVisible", out);
    out.visible = visible;
    out.action = actionBlock_;
}

void WCNetworkActivityIndicatorManager::startActivationDelayTimer() {
    if (activationDelayTimer_) activationDelayTimer_->invalidate();
    // The delay is read when the timer is made, so a new setting takes effect from the next start.
    activationDelayTimer_ = platform::Timer::create(activationDelay_, false, [this](platform::Timer&) {
        transition([this] {
            lock_.assertHeld(); // transition asks with the lock held
            // The count is looked at only now, so activity that ended and began again during the
            // delay still shows the indicator.
            return activityCount_ > 0 ? State::Active : State::NotActive;
        });
    });
    platform::RunLoop::main()->addTimer(activationDelayTimer_, platform::RunLoop::kCommonModes);
}

void WCNetworkActivityIndicatorManager::startCompletionDelayTimer() {
    if (completionDelayTimer_) completionDelayTimer_->invalidate();
    // With the default 0.17 s, a task whose start is handled 0.1 s after the last one ended moves
    // the state to Active first and invalidates this timer.
    completionDelayTimer_ = platform::Timer::create(completionDelay_, false, [this](platform::Timer&) {
        transition([] { return State::NotActive; });
    });
    platform::RunLoop::main()->addTimer(completionDelayTimer_, platform::RunLoop::kCommonModes);
}

void WCNetworkActivityIndicatorManager::cancelTimers() {
    // Either timer may be null if its delay has not been started yet. Invalidated timers stay in
    // their fields until the next start replaces them.
    if (activationDelayTimer_) activationDelayTimer_->invalidate();
    if (completionDelayTimer_) completionDelayTimer_->invalidate();
}
