/*
 * Forwards progress blocks, cancel and pause to the networking request, loading it once per call
 * into a local shared pointer so that a concurrent swap cannot destroy it midway.
 */
#include "CLDCore/Networking/CLDRequest.h"

CLD_MODEL_DEFINE(CLDRequest, CLDModel, [](CLDModelClassBuilder<CLDRequest>& c) {
    c.property("downloadingFileURL", &CLDRequest::downloadingFileURL, "String");
    c.property("shouldWriteDirectly", &CLDRequest::shouldWriteDirectly, "Number");
})

CLDRequest::CLDRequest() : internalRequest_(std::make_shared<CLDNetworkingRequest>()) {}

void CLDRequest::setUploadProgress(CLDNetworkingRequest::ProgressBlock block) {
    if (auto request = internalRequest()) request->setUploadProgress(std::move(block));
}

void CLDRequest::setDownloadProgress(CLDNetworkingRequest::ProgressBlock block) {
    if (auto request = internalRequest()) request->setDownloadProgress(std::move(block));
}

bool CLDRequest::isCancelled() const {
    auto request = internalRequest();
    // False too once the request has been released, even if it was cancelled before.
    return request && request->isCancelled();
}

CLDTaskPtr CLDRequest::cancel() {
    if (auto request = internalRequest()) request->cancel();
    // The same result with or without a request, so it does not tell whether anything was
    // cancelled.
    return CLDTask::taskWithResult({});
}

CLDTaskPtr CLDRequest::pause() {
    if (auto request = internalRequest()) request->pause();
    return CLDTask::taskWithResult({});
}
