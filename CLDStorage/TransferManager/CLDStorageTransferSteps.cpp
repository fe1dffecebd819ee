#include "CLDStorage/TransferManager/CLDStorageTransferSteps.h"

#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDStorage/TransferManager/CLDStorageTransferManagerErrors.h"
#include "CLDStorage/TransferManager/CLDStorageTransferRequests.h"
#include "platform/http/URLError.h"

using platform::Value;

namespace {

bool isCancellation(const platform::ErrorPtr& error) {
    return (error->domain() == platform::kURLErrorDomain && error->code() == platform::kURLErrorCancelled) ||
           (error->domain() == CLDNetworkingErrorDomain && error->code() == CLDNetworkingErrorCancelled);
}

} // namespace

Value cld_settleTransfer(const CLDTaskPtr& task, const std::atomic<int32_t>& state) {
    const bool paused = state.load() == CLDStorageTransferManagerRequestStatePaused;
    if (const auto error = task->error()) {
        if (!isCancellation(error))
            return cld_failWith(error);
        return cld_failWith(platform::Error::make(CLDStorageTransferManagerErrorDomain,
                                                  paused ? CLDStorageTransferManagerErrorPaused
                                                         : CLDStorageTransferManagerErrorCancelled,
                                                  error->userInfo()));
    }
    if (task->exception() || task->isCancelled()) {
        const std::string why = task->exception()
                                    ? "a step of the transfer raised: " + task->exception()->reason()
                                    : std::string("a step of the transfer was cancelled");
        return cld_failWith(
            platform::Error::make(CLDNetworkingErrorDomain, CLDNetworkingErrorInterrupted,
                                  Value::makeDictionary({{platform::kLocalizedDescriptionKey, why}})));
    }
    return task->result();
}

Value cld_managerGone() {
    return cld_failWith(cld_transferManagerError(CLDStorageTransferManagerErrorCancelled,
                                                 "The transfer manager of this transfer has gone away."));
}
