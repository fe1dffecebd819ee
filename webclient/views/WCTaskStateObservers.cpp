/*
 * Keeps spinners and refresh controls in step with a task's state. The extension functions fetch
 * or create the observer attached to a view, and that observer applies the task's present state
 * directly, then hands resume and stop actions to its WCTaskNotificationFollower. The follower
 * registers them for the task's notifications and holds the tokens, so stopping or destroying it
 * ends the registrations.
 */
#include "webclient/views/WCTaskStateObservers.h"

#include "platform/runloop/DispatchQueue.h"
#include "webclient/WCURLSessionNotifications.h"

using platform::URLSessionTask;
using platform::URLSessionTaskState;

// Adds to the tokens already held and does not drop earlier ones, so callers run stop() first when
// switching tasks.
void WCTaskNotificationFollower::follow(const std::shared_ptr<URLSessionTask>& task, std::function<void()> onResume,
                                        std::function<void()> onStop) {
    auto& center = platform::NotificationCenter::defaultCenter();
    // Turns a plain action into a notification handler that owns it, so the action outlives this
    // call.
    auto onMain = [](std::function<void()> change) {
        return [change = std::move(change)](const platform::Notification&) { platform::DispatchQueue::main()->async(change); };
    };
    tokens_.push_back(center.addObserver(TaskDidResumeNotification, task, onMain(std::move(onResume))));
    // onStop is copied for each registration because two notifications share it; onResume has one
    // use and can be moved.
    for (const char* name : {TaskDidSuspendNotification, TaskDidCompleteNotification}) {
        tokens_.push_back(center.addObserver(name, task, onMain(onStop)));
    }
}

void WCTaskNotificationFollower::stop() {
    for (auto token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    // Emptying the list makes a repeated stop() harmless, including the one the destructor makes.
    tokens_.clear();
}

void WCActivityIndicatorViewNotificationObserver::setAnimatingWithStateOfTask(const std::shared_ptr<URLSessionTask>& task) {
    // Runs before the checks, so a null or completed task still ends the old following; the
    // spinner's animation is then left as it was.
    follower_.stop();
    if (!task || task->state() == URLSessionTaskState::Completed) return;
    if (auto view = activityIndicatorView_.lock()) {
        // Notifications report only later changes, so the present state is applied here, on the
        // caller's thread. A suspended task stops the spinner but is still followed, and a resume
        // starts it again.
        if (task->state() == URLSessionTaskState::Running) {
            view->startAnimating();
        } else {
            view->stopAnimating();
        }
    }
    // A local copy lets the callbacks capture the weak view instead of this, so they don't depend
    // on the observer's lifetime.
    const auto weakView = activityIndicatorView_;
    follower_.follow(
        task,
        [weakView] {
            if (auto view = weakView.lock()) view->startAnimating();
        },
        [weakView] {
            if (auto view = weakView.lock()) view->stopAnimating();
        });
}

void WCRefreshControlNotificationObserver::setRefreshingWithStateOfTask(const std::shared_ptr<URLSessionTask>& task) {
    follower_.stop();
    if (!task) return;
    auto control = refreshControl_.lock();
    // Unlike the spinner, a suspended task is not followed: resuming it later does not begin
    // refreshing until this is called again.
    if (task->state() != URLSessionTaskState::Running) {
        if (control) control->endRefreshing();
        return;
    }
    if (control) control->beginRefreshing();
    const auto weakControl = refreshControl_;
    follower_.follow(
        task,
        [weakControl] {
            if (auto control = weakControl.lock()) control->beginRefreshing();
        },
        [weakControl] {
            if (auto control = weakControl.lock()) control->endRefreshing();
        });
}

namespace {
// The view's observer, made on first use and kept with the view.
template <class Observer, class View> std::shared_ptr<Observer> observerOf(const std::shared_ptr<View>& view, const char* slot) {
    if (!view) return nullptr;
    // The cast is unchecked, so a slot must hold nothing but this Observer type. Both extensions
    // use the same slot name, but on different kinds of view.
    auto observer = std::static_pointer_cast<Observer>(view->attachment(slot));
    if (!observer) {
        // The observer takes the view as a weak pointer, so the view owning it makes no cycle.
        observer = std::make_shared<Observer>(view);
        view->setAttachment(slot, observer);
    }
    return observer;
}
} // namespace

std::shared_ptr<WCActivityIndicatorViewNotificationObserver> WCActivityIndicatorViewExtension::notificationObserver(
    const std::shared_ptr<platform::ui::ActivityIndicatorView>& view) {
    return observerOf<WCActivityIndicatorViewNotificationObserver>(view, kObserverSlot);
}

void WCActivityIndicatorViewExtension::setAnimatingWithStateOfTask(const std::shared_ptr<platform::ui::ActivityIndicatorView>& view,
                                                                   const std::shared_ptr<URLSessionTask>& task) {
    // A null view yields no observer, which makes the call do nothing.
    if (auto observer = notificationObserver(view)) observer->setAnimatingWithStateOfTask(task);
}

std::shared_ptr<WCRefreshControlNotificationObserver> WCRefreshControlExtension::notificationObserver(
    const std::shared_ptr<platform::ui::RefreshControl>& control) {
    return observerOf<WCRefreshControlNotificationObserver>(control, kObserverSlot);
}

void WCRefreshControlExtension::setRefreshingWithStateOfTask(const std::shared_ptr<platform::ui::RefreshControl>& control,
                                                             const std::shared_ptr<URLSessionTask>& task) {
    if (auto observer = notificationObserver(control)) observer->setRefreshingWithStateOfTask(task);
}
