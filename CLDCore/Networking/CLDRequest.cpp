#include "CLDCore/Networking/CLDRequest.h"

CLD_MODEL_DEFINE(CLDRequest, CLDModel, [](CLDModelClassBuilder<CLDRequest>& c) {
    c.property("downloadingFileURL", &CLDRequest::downloadingFileURL, "String");
    c.property("shouldWriteDirectly", &CLDRequest::shouldWriteDirectly, "Number");
})

CLDRequest::CLDRequest() : internalRequest_(std::make_shared<CLDNetworkingRequest>()) {}

void CLDRequest::setUploadProgress(CLDNetworkingRequest::ProgressBlock block) {
    if (internalRequest_) internalRequest_->setUploadProgress(std::move(block));
}

void CLDRequest::setDownloadProgress(CLDNetworkingRequest::ProgressBlock block) {
    if (internalRequest_) internalRequest_->setDownloadProgress(std::move(block));
}

bool CLDRequest::isCancelled() const { return internalRequest_ && internalRequest_->isCancelled(); }

CLDTaskPtr CLDRequest::cancel() {
    if (internalRequest_) internalRequest_->cancel();
    return CLDTask::taskWithResult({});
}

CLDTaskPtr CLDRequest::pause() {
    if (internalRequest_) internalRequest_->pause();
    return CLDTask::taskWithResult({});
}
