/*
 * Puts the transfer requests and outputs into the model tables and carries out pause and cancel.
 * Both calls first move the request's atomic state through cld_advanceTransferState, which lets a
 * final state win over a late call, and only then stop what is in flight. An upload picks what to
 * stop by the size of its file: its own networking request, or that of the current part. A
 * download leaves the stop to its base class. The same archiving rule serves both requests.
 */
#include "CLDStorage/TransferManager/CLDStorageTransferRequests.h"

#include "CLDStorage/TransferManager/CLDStorageTransferManagerErrors.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/URL.h"

using platform::Value;

namespace {

// Every archived property but the secrets and the part in flight.
std::map<std::string, int32_t> archivedBehaviors(const CLDModelClass& modelClass) {
    std::map<std::string, int32_t> behaviors;
    for (const auto& key : modelClass.propertyKeys())
        behaviors[key] = CLDMapModelEncodingBehaviorUnconditional;
    // A name is excluded only where the class has it: the download request registers no
    // currentUploadingPart, and assigning blindly would add a behavior for a key that is not its
    // property.
    for (const char* secret : {"SSECustomerKey", "SSECustomerKeyMD5", "currentUploadingPart"}) {
        if (behaviors.count(secret))
            behaviors[secret] = CLDMapModelEncodingBehaviorExcluded;
    }
    return behaviors;
}

// Call it only after cld_advanceTransferState has failed: the state is then final, so whatever is
// not cancelled is reported as completed.
CLDTaskPtr failedPause(int32_t state) {
    if (state == CLDStorageTransferManagerRequestStateCanceling)
        return CLDTask::taskWithError(cld_transferManagerError(CLDStorageTransferManagerErrorCancelled,
                                                               "Can not pause a cancelled task."));
    return CLDTask::taskWithError(
        cld_transferManagerError(CLDStorageTransferManagerErrorCompleted, "Can not pause a completed task."));
}

} // namespace

bool cld_advanceTransferState(std::atomic<int32_t>& state, int32_t next, int32_t* found) {
    int32_t current = state.load();
    while (current != CLDStorageTransferManagerRequestStateCanceling &&
           current != CLDStorageTransferManagerRequestStateCompleted) {
        // A failed exchange reloads current, so the loop tests the new state before trying again.
        // If a pause reads 1 and the manager stores 4 in between, the exchange fails, current
        // becomes 4, the loop ends and *found gets 4.
        if (state.compare_exchange_weak(current, next))
            return true;
    }
    *found = current;
    return false;
}

// A value that is no file URL also gives nothing, but leaves *error untouched, so an empty result
// does not imply that an error was set.
std::optional<uint64_t> cld_fileSizeOfURL(const Value& fileURL, platform::ErrorPtr* error) {
    auto url = fileURL.as<platform::URL>();
    if (!url || !url->isFileURL())
        return std::nullopt;
    auto attributes = platform::FileManager::attributes(url->path(), error);
    if (!attributes)
        return std::nullopt;
    return attributes->size;
}

CLD_MODEL_DEFINE(CLDStorageTransferManagerUploadRequest, CLDStoragePutObjectRequest,
                 [](CLDModelClassBuilder<CLDStorageTransferManagerUploadRequest>& c) {
                     using Self = CLDStorageTransferManagerUploadRequest;
                     c.property("state", &Self::state);
                     // The part number, the completed parts and the upload id belong together in
                     // the archive: a resumed upload needs all three to know what has been sent
                     // and where to go on.
                     c.property("currentUploadingPartNumber", &Self::currentUploadingPartNumber);
                     c.property("completedPartsArray", &Self::completedPartsArray, "Array");
                     c.property("uploadId", &Self::uploadId, "String");
                     c.property("cacheIdentifier", &Self::cacheIdentifier, "String");
                     c.property("currentUploadingPart", &Self::currentUploadingPart,
                                "CLDStorageUploadPartRequest");
                     c.property("totalSuccessfullySentPartsDataLength",
                                &Self::totalSuccessfullySentPartsDataLength);
                     c.hooks().encodingBehaviorsByPropertyKey = archivedBehaviors;
                 })

CLD_MODEL_DEFINE(CLDStorageTransferManagerDownloadRequest, CLDStorageGetObjectRequest,
                 [](CLDModelClassBuilder<CLDStorageTransferManagerDownloadRequest>& c) {
                     using Self = CLDStorageTransferManagerDownloadRequest;
                     c.property("state", &Self::state);
                     c.property("temporaryFileURL", &Self::temporaryFileURL, "URL");
                     c.property("originalFileURL", &Self::originalFileURL, "URL");
                     c.property("cacheIdentifier", &Self::cacheIdentifier, "String");
                     // Archived beside the temporary file's URL, because the bytes kept there can
                     // only be continued from the object that bears this tag.
                     c.property("objectETag", &Self::objectETag, "String");
                     c.hooks().encodingBehaviorsByPropertyKey = archivedBehaviors;
                 })

CLD_MODEL_DEFINE(CLDStorageTransferManagerUploadOutput, CLDStoragePutObjectOutput,
                 [](CLDModelClassBuilder<CLDStorageTransferManagerUploadOutput>&) {})

CLD_MODEL_DEFINE(CLDStorageTransferManagerDownloadOutput, CLDStorageGetObjectOutput,
                 [](CLDModelClassBuilder<CLDStorageTransferManagerDownloadOutput>&) {})

void CLDStorageTransferManagerUploadRequest::stopInFlight(bool cancelling) {
    const auto size = cld_fileSizeOfURL(body).value_or(0);
    // The limit itself still goes as one request: 5242880 bytes take this branch, 5242881 bytes
    // are sent in parts.
    if (size <= CLDStorageTransferManagerMinimumPartSize) {
        // A single request: it travels on this request's own networking request.
        if (auto request = internalRequest())
            cancelling ? request->cancel() : request->pause();
        return;
    }
    // The load takes a shared reference, which keeps this part alive during the stop even if
    // another part replaces it meanwhile.
    if (auto part = currentUploadingPart.load()) {
        if (auto request = part->internalRequest())
            cancelling ? request->cancel() : request->pause();
    }
}

CLDTaskPtr CLDStorageTransferManagerUploadRequest::cancel() {
    int32_t found = 0;
    // Only a completed transfer returns early. A repeated cancel also fails to advance, but falls
    // through and stops the request in flight again.
    if (!cld_advanceTransferState(state, CLDStorageTransferManagerRequestStateCanceling, &found) &&
        found == CLDStorageTransferManagerRequestStateCompleted)
        return CLDTask::taskWithResult({});
    stopInFlight(true);
    return CLDTask::taskWithResult({});
}

CLDTaskPtr CLDStorageTransferManagerUploadRequest::pause() {
    int32_t found = 0;
    // Paused is not a final state, so pausing twice succeeds and passes the stop on again.
    if (!cld_advanceTransferState(state, CLDStorageTransferManagerRequestStatePaused, &found))
        return failedPause(found);
    // The state has to say paused before the request is stopped: cld_settleTransfer tells a pause
    // from a cancel by the state alone, and the other order could report a pause as a cancel.
    stopInFlight(false);
    return CLDTask::taskWithResult({});
}

CLDTaskPtr CLDStorageTransferManagerDownloadRequest::cancel() {
    int32_t found = 0;
    if (!cld_advanceTransferState(state, CLDStorageTransferManagerRequestStateCanceling, &found) &&
        found == CLDStorageTransferManagerRequestStateCompleted)
        return CLDTask::taskWithResult({});
    return CLDRequest::cancel();
}

CLDTaskPtr CLDStorageTransferManagerDownloadRequest::pause() {
    int32_t found = 0;
    if (!cld_advanceTransferState(state, CLDStorageTransferManagerRequestStatePaused, &found))
        return failedPause(found);
    return CLDRequest::pause();
}
