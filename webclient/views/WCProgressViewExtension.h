#pragma once
// A progress view that follows a task's upload or download byte counts
// (bytes so far over the expected total, ignored while the total is not yet
// known), on the main queue. The following lives with the view: a new call
// replaces it, the view's end ends it, a completed task is not followed and
// the task's completion ends it.

#include "platform/http/URLSessionTask.h"
#include "platform/ui/ProgressView.h"

struct WCProgressViewExtension {
    static void setProgressWithUploadProgressOfTask(const std::shared_ptr<platform::ui::ProgressView>& view,
                                                    const std::shared_ptr<platform::URLSessionTask>& task, bool animated);
    static void setProgressWithDownloadProgressOfTask(const std::shared_ptr<platform::ui::ProgressView>& view,
                                                      const std::shared_ptr<platform::URLSessionTask>& task, bool animated);
    static bool uploadProgressAnimated(const platform::ui::ProgressView& view);
    static bool downloadProgressAnimated(const platform::ui::ProgressView& view);
    // Whether the view follows a task on that side now.
    static bool isFollowingUpload(const platform::ui::ProgressView& view);
    static bool isFollowingDownload(const platform::ui::ProgressView& view);
};
