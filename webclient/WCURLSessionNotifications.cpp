/*
 * Defines the notification names and user-information keys in one place; the header's extern
 * declarations, included here, give these const pointers the external linkage they would otherwise
 * lack.
 */
#include "webclient/WCURLSessionNotifications.h"

// Takes string literals only, since the compiler joins adjacent ones: "networking.task.resume"
// becomes "walkie.webclient.networking.task.resume".
#define WC_NAME(ending) "walkie.webclient." ending

// The nsurlsessiontask pair and the task pair below are different names, so an observer of one
// does not hear the other.
const char* const SessionTaskResumedNotification = WC_NAME("networking.nsurlsessiontask.resume");
const char* const SessionTaskSuspendedNotification = WC_NAME("networking.nsurlsessiontask.suspend");
const char* const TaskDidResumeNotification = WC_NAME("networking.task.resume");
const char* const TaskDidSuspendNotification = WC_NAME("networking.task.suspend");
const char* const TaskDidCompleteNotification = WC_NAME("networking.task.complete");
const char* const SessionDidInvalidateNotification = WC_NAME("networking.session.invalidate");
const char* const DownloadDidFailToMoveFileNotification = WC_NAME("networking.session.download.file-manager-error");

const char* const TaskDidCompleteResponseSerializerKey = WC_NAME("networking.task.complete.responseserializer");
// Without the "task" component of the other keys.
const char* const TaskDidCompleteResponseDataKey = WC_NAME("networking.complete.finish.responsedata");
const char* const TaskDidCompleteAssetPathKey = WC_NAME("networking.task.complete.assetpath");
const char* const TaskDidCompleteErrorKey = WC_NAME("networking.task.complete.error");
const char* const TaskDidCompleteSerializedResponseKey = WC_NAME("networking.task.complete.serializedresponse");
