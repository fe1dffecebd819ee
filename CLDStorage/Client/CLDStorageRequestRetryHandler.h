#pragma once
// The storage service's retry rules on top of the default policy, while the
// retry count is below the limit: an error that arrived in a 200 answer is
// retried (unless it is a cancellation); expired or invalid tokens and keys
// refresh the credentials first; a signature mismatch is retried.

#include "CLDCore/Networking/CLDURLRequestRetryHandler.h"

class CLDStorageRequestRetryHandler : public CLDURLRequestRetryHandler {
public:
    using CLDURLRequestRetryHandler::CLDURLRequestRetryHandler;

    CLDRetryType shouldRetry(uint32_t currentRetryCount,
                             const std::shared_ptr<const platform::HTTPURLResponse>& response,
                             const platform::Value& data, const platform::ErrorPtr& error) override;
};
