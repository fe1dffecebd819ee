/*
 * Builds the transfer manager's errors, settling the user information and the description text
 * first.
 */
#include "CLDStorage/TransferManager/CLDStorageTransferManagerErrors.h"

#include "platform/foundation/Bundle.h"

platform::ErrorPtr cld_transferManagerError(CLDStorageTransferManagerErrorType code,
                                            const std::string& description, platform::Value userInfo) {
    // Without a dictionary the description below would have nowhere to go; one already stored
    // under its key is replaced.
    if (!userInfo.isDictionary())
        userInfo = platform::Value::makeDictionary();
    const std::string text = code == CLDStorageTransferManagerErrorUnknown
                                 ? description
                                 : platform::Bundle::main().localizedString(description);
    userInfo.set(platform::kLocalizedDescriptionKey, text);
    return platform::Error::make(CLDStorageTransferManagerErrorDomain, code, std::move(userInfo));
}
