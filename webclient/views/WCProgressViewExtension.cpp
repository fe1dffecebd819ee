/*
 * Moves a progress view along with a task's byte counters. Both setters go through follow(), which
 * stores an Observation on the view under a slot belonging to the chosen side, so an upload and a
 * download can be followed on one view at once. The Observation works out fractions in the task's
 * counter callback and posts them to the main queue, where the view is touched. Clearing or
 * replacing its slot is what ends a following.
 */
#include "webclient/views/WCProgressViewExtension.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/DispatchQueue.h"
#include "webclient/WCURLSessionNotifications.h"

using platform::TaskCounter;
using platform::URLSessionTask;
using platform::ui::ProgressView;

namespace {

// Copied by value into the callbacks; the slot pointers stay valid there because they refer to
// string literals.
struct Side {
    const char* observationSlot;
    const char* animatedSlot;
    TaskCounter done;
    TaskCounter expected;
};
const Side kUpload{"af_uploadProgressObservation", "af_uploadProgressAnimated", TaskCounter::BytesSent, TaskCounter::BytesExpectedToSend};
const Side kDownload{"af_downloadProgressObservation", "af_downloadProgressAnimated", TaskCounter::BytesReceived,
                     TaskCounter::BytesExpectedToReceive};

int64_t counterOf(const URLSessionTask& task, TaskCounter counter) {
    switch (counter) {
    case TaskCounter::BytesSent: return task.countOfBytesSent();
    case TaskCounter::BytesExpectedToSend: return task.countOfBytesExpectedToSend();
    case TaskCounter::BytesReceived: return task.countOfBytesReceived();
    case TaskCounter::BytesExpectedToReceive: return task.countOfBytesExpectedToReceive();
    }
    return 0;
}

// One side's following of one task; ends when destroyed.
class Observation {
public:
    // The view owns this object through its attachment, so the callbacks hold the view weakly; a
    // strong reference would let a registered callback keep the view alive. The task is weak for
    // the same reason.
    Observation(const std::shared_ptr<ProgressView>& view, const std::shared_ptr<URLSessionTask>& task, const Side& side) : task_(task) {
        std::weak_ptr<ProgressView> weakView = view;
        std::weak_ptr<URLSessionTask> weakTask = task;
        counterToken_ = task->addCounterObserver([weakView, weakTask, side](TaskCounter counter, int64_t) {
            // Only a change in the bytes so far moves the view; a new expected total takes effect
            // with the next such change.
            if (counter != side.done) return;
            const auto task = weakTask.lock();
            if (!task) return;
            const int64_t expected = counterOf(*task, side.expected);
            if (expected <= 0) return; // the total is not known yet
            // Both counts are read afresh from the task, so 512 bytes of 2048 give 0.25. The check
            // above also keeps zero and negative totals out of the division.
            const float fraction = float(counterOf(*task, side.done)) / float(expected);
            platform::DispatchQueue::main()->async([weakView, fraction, side] {
                // The animated flag is looked up when the update is shown, not captured with the
                // fraction.
                if (auto view = weakView.lock()) view->setProgress(fraction, bool(view->attachment(side.animatedSlot)));
            });
        });
        completionToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            TaskDidCompleteNotification, task, [weakView, side](const platform::Notification&) {
                // Posted rather than run here: clearing the slot can destroy the Observation,
                // whose destructor removes the very observer being notified.
                platform::DispatchQueue::main()->async([weakView, side] {
                    if (auto view = weakView.lock()) view->setAttachment(side.observationSlot, nullptr);
                });
            });
    }
    // The notification token is removed even if the task is already gone; the counter token
    // matters only while the task exists.
    ~Observation() {
        platform::NotificationCenter::defaultCenter().removeObserver(completionToken_);
        if (auto task = task_.lock()) task->removeCounterObserver(counterToken_);
    }
    // A copy would hold the same tokens, and its destructor would unregister the original's
    // observers.
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;

private:
    std::weak_ptr<URLSessionTask> task_;
    int counterToken_ = 0;
    platform::NotificationCenter::Token completionToken_ = 0;
};

void follow(const Side& side, const std::shared_ptr<ProgressView>& view, const std::shared_ptr<URLSessionTask>& task, bool animated) {
    if (!view) return;
    // The flag is an attachment that exists only when set.
    view->setAttachment(side.animatedSlot, animated ? std::make_shared<bool>(true) : nullptr);
    view->setAttachment(side.observationSlot, nullptr); // a previous following ends here
    // The slot is already empty here, so passing a null task is a way to stop following.
    if (!task || task->state() == platform::URLSessionTaskState::Completed) return;
    view->setAttachment(side.observationSlot, std::make_shared<Observation>(view, task, side));
}

} // namespace

void WCProgressViewExtension::setProgressWithUploadProgressOfTask(const std::shared_ptr<ProgressView>& view,
                                                                  const std::shared_ptr<URLSessionTask>& task, bool animated) {
    follow(kUpload, view, task, animated);
}

void WCProgressViewExtension::setProgressWithDownloadProgressOfTask(const std::shared_ptr<ProgressView>& view,
                                                                    const std::shared_ptr<URLSessionTask>& task, bool animated) {
    follow(kDownload, view, task, animated);
}

// Only the presence of the attachment counts; the stored bool is not read, so storing false would
// still answer true.
bool WCProgressViewExtension::uploadProgressAnimated(const ProgressView& view) { return bool(view.attachment(kUpload.animatedSlot)); }
bool WCProgressViewExtension::downloadProgressAnimated(const ProgressView& view) { return bool(view.attachment(kDownload.animatedSlot)); }
// Turns false when the posted block clears the slot, which can be slightly after the task
// completes.
bool WCProgressViewExtension::isFollowingUpload(const ProgressView& view) { return bool(view.attachment(kUpload.observationSlot)); }
bool WCProgressViewExtension::isFollowingDownload(const ProgressView& view) { return bool(view.attachment(kDownload.observationSlot)); }
