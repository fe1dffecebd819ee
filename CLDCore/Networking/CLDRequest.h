#pragma once
// The base of every request model of the service clients. The model owns the
// networking request of its one operation (not a model property, so it never
// appears in the model's dictionary) and forwards cancel, pause and progress
// to it.

#include "CLDCore/Networking/CLDNetworkingRequest.h"
#include "CLDCore/Serialization/CLDMapModel.h"

class CLDRequest : public CLDModel {
public:
    CLDRequest();

    const std::shared_ptr<CLDNetworkingRequest>& internalRequest() const { return internalRequest_; }
    void setInternalRequest(std::shared_ptr<CLDNetworkingRequest> request) { internalRequest_ = std::move(request); }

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
    std::shared_ptr<CLDNetworkingRequest> internalRequest_;
};
