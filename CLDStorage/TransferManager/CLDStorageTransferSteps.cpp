#include "CLDStorage/TransferManager/CLDStorageTransferSteps.h"

#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDStorage/Client/CLDStorageErrors.h"
#include "CLDStorage/TransferManager/CLDStorageTransferManager.h"
#include "CLDStorage/TransferManager/CLDStorageTransferManagerErrors.h"
#include "CLDStorage/TransferManager/CLDStorageTransferRequests.h"
#include "CLDStorage/Model/CLDStorageModel.h"
#include "platform/foundation/HexDigits.h"
#include "platform/http/URLError.h"
#include "platform/security/Digest.h"

#include <algorithm>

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

std::string cld_multipartObjectTag(const std::vector<std::shared_ptr<CLDStorageCompletedPart>>& parts) {
    std::vector<uint8_t> digests;
    for (const auto& part : parts) {
        std::string tag = part->ETag.stringOr();
        if (tag.size() == 34 && tag.front() == '"' && tag.back() == '"')
            tag = tag.substr(1, 32);
        if (tag.size() != 32)
            return {};
        for (size_t i = 0; i < 32; i += 2) {
            const int high = platform::hexDigitValue(tag[i]);
            const int low = platform::hexDigitValue(tag[i + 1]);
            if (high < 0 || low < 0)
                return {};
            digests.push_back(static_cast<uint8_t>(high * 16 + low));
        }
    }
    if (parts.empty())
        return {};
    return "\"" + platform::Digest::hex(platform::Digest::md5(digests)) + "-" + std::to_string(parts.size()) + "\"";
}

bool cld_answerMissing(const platform::ErrorPtr& error) {
    return error && error->domain() == platform::kURLErrorDomain && !isCancellation(error);
}

int64_t cld_answerStatus(const platform::ErrorPtr& error) {
    if (!error)
        return 0;
    for (const char* name : {"HTTPStatusCode", "statusCode"}) {
        const Value status = error->userInfoValue(name);
        if (status.isNumber())
            return status.integerValue();
    }
    return 0;
}

bool cld_serviceFailed(const platform::ErrorPtr& error) {
    const int64_t status = cld_answerStatus(error);
    return status >= 500 || (status >= 200 && status < 300);
}

bool cld_serviceRefused(const platform::ErrorPtr& error) {
    const int64_t status = cld_answerStatus(error);
    return status >= 400 && status < 500;
}

bool cld_partsRefused(const platform::ErrorPtr& error) {
    if (!cld_serviceRefused(error))
        return false;
    const Value code = error->userInfoValue("Code");
    const std::string name = code.isString() ? *code.asString() : std::string();
    return name == "InvalidPart" || name == "InvalidPartOrder" || name == "EntityTooSmall";
}

bool cld_uploadIsGone(const platform::ErrorPtr& error) {
    return error && error->domain() == CLDStorageErrorDomain && error->code() == CLDStorageErrorNoSuchUpload;
}

std::optional<double> cld_lostAnswerWait(uint32_t attempt, double waited) {
    const double left = CLDStorageTransferManagerLostAnswerWaitLimit - waited;
    if (left <= 0)
        return std::nullopt;
    double wait = CLDStorageTransferManagerFirstLostAnswerWait;
    for (uint32_t n = 0; n < attempt && wait < CLDStorageTransferManagerLongestLostAnswerWait; ++n)
        wait *= 2;
    return std::min({wait, CLDStorageTransferManagerLongestLostAnswerWait, left});
}
