#pragma once
// Notifications of the session layer and the keys of their user information.
// Observers match names and keys exactly.

// Posted by every URL-session task of the process on the thread that called
// resume or suspend, when the call found the task in another state.
extern const char* const SessionTaskResumedNotification;
extern const char* const SessionTaskSuspendedNotification;

// Posted by a manager, on the main queue, for its own tasks.
extern const char* const TaskDidResumeNotification;
extern const char* const TaskDidSuspendNotification;
// Posted on the main queue after a task's completion handler ran.
extern const char* const TaskDidCompleteNotification;
// Posted on the delegate queue.
extern const char* const SessionDidInvalidateNotification;
extern const char* const DownloadDidFailToMoveFileNotification;

// User-information keys of TaskDidCompleteNotification.
extern const char* const TaskDidCompleteResponseSerializerKey;
extern const char* const TaskDidCompleteResponseDataKey;
extern const char* const TaskDidCompleteAssetPathKey;
extern const char* const TaskDidCompleteErrorKey;
extern const char* const TaskDidCompleteSerializedResponseKey;
