#pragma once
// The base of every request model of the service clients. The model owns the
// networking request of its one operation (not a model property, so it never
// appears in the model's dictionary) and forwards cancel, pause and progress
// to it. The networking request is swapped atomically: a caller may pause or
// cancel from any thread while the client releases it as the operation ends.

#include "CLDCore/Networking/CLDNetworkingRequest.h"
#include "CLDCore/Serialization/CLDMapModel.h"

#include <atomic>

class CLDRequest : public CLDModel {
public:
    CLDRequest();

    std::shared_ptr<CLDNetworkingRequest> internalRequest() const { return internalRequest_.load(); }
    void setInternalRequest(std::shared_ptr<CLDNetworkingRequest> request) { internalRequest_.store(std::move(request)); }

    void setUploadProgress(CLDNetworkingRequest::ProgressBlock block);
    void setDownloadProgress(CLDNetworkingRequest::ProgressBlock block);
    bool isCancelled() const;
    // Each returns a task with a nil result.
    CLDTaskPtr cancel();
    CLDTaskPtr pause();

    // The path a download is saved to (String), kept on the model.
    platform::Value downloadingFileURL;
    // Unset (nil), or a boolean.
    platform::Value shouldWriteDirectly;

    CLD_MODEL_DECLARE(CLDRequest)

private:
    std::atomic<std::shared_ptr<CLDNetworkingRequest>> internalRequest_;
};
