/*
 * Sorts an error by its domain first and its code second, since a number has meaning only within
 * its own domain, and builds errors of the store's own domain. A code that neither switch names,
 * or an error of another domain, comes out as Other, so a new code needs a case here before
 * callers can act on it.
 */
#include "platform/store/StoreError.h"

namespace platform {

StoreFailure storeFailureOf(const ErrorPtr& error) {
    if (!error)
        return StoreFailure::None;
    if (error->domain() == kObjectStoreSQLiteErrorDomain) {
        // The cases are primary result codes: an extended one such as 261 (5 + 256, a kind of
        // busy) would fall through to Other.
        switch (error->code()) {
        case 11: // corrupt
        case 26: // not a database
            return StoreFailure::Corrupt;
        case 5: // busy
        case 6: // locked
            return StoreFailure::Busy;
        case 13: // full
            return StoreFailure::Full;
        case 14: // cannot open
        case 8:  // read-only
        case 23: // not authorised
            return StoreFailure::CannotOpen;
        default:
            return StoreFailure::Other;
        }
    }
    if (error->domain() == kObjectStoreErrorDomain) {
        switch (error->code()) {
        case kObjectStoreIncompatibleVersionError:
        case kObjectStoreNotAStoreError:
            return StoreFailure::IncompatibleModel;
        case kObjectStoreInUseError:
            return StoreFailure::InUse;
        case kObjectStoreValidationValueError:
        case kObjectStoreMissingMandatoryPropertyError:
        case kObjectStoreNumberTooLargeError:
        case kObjectStoreObjectNotFoundError:
        case kObjectStoreInvalidModelError:
        case kObjectStoreInvalidRequestError:
            return StoreFailure::Invalid;
        default:
            return StoreFailure::Other;
        }
    }
    return StoreFailure::Other;
}

ErrorPtr makeObjectStoreError(int64_t code, std::string description) {
    return Error::withDescription(kObjectStoreErrorDomain, code, std::move(description));
}

} // namespace platform
