#pragma once
// The request objects of the transfer manager's uploads and downloads and
// their results. The caller creates a request, hands it to the manager and
// pauses or cancels the transfer through it, from any thread, while the
// manager's steps run on the storage client's session queue: the state and
// the resume fields that both sides touch are atomic.
//
// A request is kept in the resume cache while its transfer runs or is
// paused; the archived form leaves out the customer-provided encryption key
// and its digest (a caller resuming such a transfer sets them again) and the
// part request in flight.

#include "CLDStorage/Model/CLDStorageModel.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Atomic properties of the model tables: boxed from a load, stored as one store.
template <class T> struct CLDPropertyTraits<std::atomic<T>> : CLDPropertyTraits<T> {
    static platform::Value box(const std::atomic<T>& value) {
        return CLDPropertyTraits<T>::box(value.load());
    }
};

enum CLDStorageTransferManagerRequestState : int32_t {
    CLDStorageTransferManagerRequestStateNotStarted = 0,
    CLDStorageTransferManagerRequestStateRunning = 1,
    CLDStorageTransferManagerRequestStatePaused = 2,
    CLDStorageTransferManagerRequestStateCanceling = 3,
    CLDStorageTransferManagerRequestStateCompleted = 4,
};

// The largest file sent in one request, and the size of every part but the last.
inline constexpr uint64_t CLDStorageTransferManagerMinimumPartSize = 5242880;
// The most parts the service takes for one object, and so the largest file
// that can be uploaded.
inline constexpr uint32_t CLDStorageTransferManagerMaximumPartCount = 10000;
inline constexpr uint64_t CLDStorageTransferManagerMaximumFileSize =
    uint64_t{CLDStorageTransferManagerMaximumPartCount} * CLDStorageTransferManagerMinimumPartSize;

class CLDStorageTransferManagerUploadRequest : public CLDStoragePutObjectRequest {
public:
    // `body` is the file to upload, a file URL.
    std::atomic<int32_t> state{CLDStorageTransferManagerRequestStateNotStarted};
    // The next part to send; 0 while no multipart upload has been created.
    std::atomic<uint32_t> currentUploadingPartNumber{0};
    // The parts sent so far (CLDStorageCompletedPart), in completion order.
    platform::Value completedPartsArray;
    platform::Value uploadId;
    // The key of the transfer in the resume cache; nil until the first upload.
    platform::Value cacheIdentifier;
    // The part request last started: what pause and cancel reach.
    std::atomic<std::shared_ptr<CLDStorageUploadPartRequest>> currentUploadingPart;
    std::atomic<int64_t> totalSuccessfullySentPartsDataLength{0};

    // Cancels the transfer (state 3) and the request in flight; nothing for a
    // completed transfer. A task with a nil result.
    CLDTaskPtr cancel();
    // Pauses the transfer (state 2) and stops the request in flight; fails for
    // a cancelled (code 1) or completed (code 3) transfer.
    CLDTaskPtr pause();

    CLD_MODEL_DECLARE(CLDStorageTransferManagerUploadRequest)

private:
    // Stops what is in flight: the single request, or the current part.
    void stopInFlight(bool cancelling);
};

class CLDStorageTransferManagerDownloadRequest : public CLDStorageGetObjectRequest {
public:
    std::atomic<int32_t> state{CLDStorageTransferManagerRequestStateNotStarted};
    // Receives the object's bytes while the download runs (a file URL).
    platform::Value temporaryFileURL;
    // Where the finished file goes (a file URL).
    platform::Value originalFileURL;
    platform::Value cacheIdentifier;
    // The tag of the object whose first bytes the temporary file holds, from
    // the answer a pause cut short (String; nil when none was seen): the
    // resumed request asks for that object only.
    platform::Value objectETag;

    CLDTaskPtr cancel();
    CLDTaskPtr pause();

    CLD_MODEL_DECLARE(CLDStorageTransferManagerDownloadRequest)
};

class CLDStorageTransferManagerUploadOutput : public CLDStoragePutObjectOutput {
public:
    CLD_MODEL_DECLARE(CLDStorageTransferManagerUploadOutput)
};

// `body` is the downloaded file's URL.
class CLDStorageTransferManagerDownloadOutput : public CLDStorageGetObjectOutput {
public:
    CLD_MODEL_DECLARE(CLDStorageTransferManagerDownloadOutput)
};

// Moves a state that is not final (cancelled or completed) to `next` in one
// atomic step; false, with the final state in *found, otherwise.
bool cld_advanceTransferState(std::atomic<int32_t>& state, int32_t next, int32_t* found);

// The size of the file a URL value names (symbolic links followed); nothing
// when it cannot be read.
std::optional<uint64_t> cld_fileSizeOfURL(const platform::Value& fileURL,
                                          platform::ErrorPtr* error = nullptr);
