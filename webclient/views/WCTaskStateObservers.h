#pragma once
// A spinner and a refresh control that follow a network task's state
// through the HTTP client's task notifications. Each view owns one observer
// (made with the first task it is given); the observer holds its view weakly
// and posts every change to the main queue. Giving a view a new task stops
// it following the old one; destroying the view stops the following.
//
//   spinner: a task that is not completed starts it if running, stops it
//            otherwise, and is followed (resume starts, suspend and
//            completion stop).
//   refresh control: a running task begins refreshing and is followed;
//            a task in any other state ends refreshing and is not followed.

#include "platform/foundation/NotificationCenter.h"
#include "platform/http/URLSessionTask.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/RefreshControl.h"

#include <memory>
#include <vector>

// Listening to one task's resume, suspend and completion notifications.
class WCTaskNotificationFollower {
public:
    WCTaskNotificationFollower() = default;
    ~WCTaskNotificationFollower() { stop(); }
    WCTaskNotificationFollower(const WCTaskNotificationFollower&) = delete;
    WCTaskNotificationFollower& operator=(const WCTaskNotificationFollower&) = delete;

    // `onResume` and `onStop` run on the main queue.
    void follow(const std::shared_ptr<platform::URLSessionTask>& task, std::function<void()> onResume, std::function<void()> onStop);
    void stop();

private:
    std::vector<platform::NotificationCenter::Token> tokens_;
};

class WCActivityIndicatorViewNotificationObserver {
public:
    explicit WCActivityIndicatorViewNotificationObserver(std::weak_ptr<platform::ui::ActivityIndicatorView> view)
        : activityIndicatorView_(std::move(view)) {}
    void setAnimatingWithStateOfTask(const std::shared_ptr<platform::URLSessionTask>& task);

private:
    std::weak_ptr<platform::ui::ActivityIndicatorView> activityIndicatorView_;
    WCTaskNotificationFollower follower_;
};

class WCRefreshControlNotificationObserver {
public:
    explicit WCRefreshControlNotificationObserver(std::weak_ptr<platform::ui::RefreshControl> control)
        : refreshControl_(std::move(control)) {}
    void setRefreshingWithStateOfTask(const std::shared_ptr<platform::URLSessionTask>& task);

private:
    std::weak_ptr<platform::ui::RefreshControl> refreshControl_;
    WCTaskNotificationFollower follower_;
};

struct WCActivityIndicatorViewExtension {
    static constexpr const char* kObserverSlot = "af_notificationObserver";
    static void setAnimatingWithStateOfTask(const std::shared_ptr<platform::ui::ActivityIndicatorView>& view,
                                            const std::shared_ptr<platform::URLSessionTask>& task);
    static std::shared_ptr<WCActivityIndicatorViewNotificationObserver> notificationObserver(
        const std::shared_ptr<platform::ui::ActivityIndicatorView>& view);
};

struct WCRefreshControlExtension {
    static constexpr const char* kObserverSlot = "af_notificationObserver";
    static void setRefreshingWithStateOfTask(const std::shared_ptr<platform::ui::RefreshControl>& control,
                                             const std::shared_ptr<platform::URLSessionTask>& task);
    static std::shared_ptr<WCRefreshControlNotificationObserver> notificationObserver(
        const std::shared_ptr<platform::ui::RefreshControl>& control);
};
