#pragma once
// Errors of the transfer manager's operations. Descriptions pass through the
// application's string tables (the English text is the key), except that of
// CLDStorageTransferManagerErrorUnknown, which is used as formatted.

#include "platform/foundation/Error.h"

#include <cstdint>
#include <string>

inline constexpr const char* CLDStorageTransferManagerErrorDomain =
    "com.walkietalkie.cld.CLDStorageTransferManagerErrorDomain";

enum CLDStorageTransferManagerErrorType : int64_t {
    // The completed parts do not add up to the file's parts.
    CLDStorageTransferManagerErrorUnknown = 0,
    CLDStorageTransferManagerErrorCancelled = 1,
    CLDStorageTransferManagerErrorPaused = 2,
    CLDStorageTransferManagerErrorCompleted = 3,
    // No name could be made for a download's destination.
    CLDStorageTransferManagerErrorInternalInConsistency = 4,
    CLDStorageTransferManagerErrorMissingRequiredParameters = 5,
    CLDStorageTransferManagerErrorInvalidParameters = 6,
    // The local file changed under a transfer, or a download's file is not
    // of the length the service announced.
    CLDStorageTransferManagerErrorFileChanged = 7,
    // The upload ended without its object stored, or without a way to
    // confirm it: the description says why, the service's last error is the
    // underlying error, and a multipart upload left open has been aborted.
    CLDStorageTransferManagerErrorNotStored = 8,
    // The upload may be stored, but the look at the object that would tell
    // was refused, failed or got no answer (only a 404 tells that there is
    // none): the description says why, the look's error is the underlying
    // error, and the resume entry is kept so that the upload can be taken up
    // and confirmed later.
    CLDStorageTransferManagerErrorUnconfirmed = 9,
};

// An error of the domain with its (localized) description and further user information.
platform::ErrorPtr cld_transferManagerError(CLDStorageTransferManagerErrorType code,
                                            const std::string& description, platform::Value userInfo = {});
