#pragma once
// Errors of the object store. Two domains:
//   kObjectStoreErrorDomain        the store's own checks (validation, model
//                                  versions, bad requests, missing objects);
//   kObjectStoreSQLiteErrorDomain  a failure of the database engine, whose
//                                  code is the engine's primary result code
//                                  (5 busy, 6 locked, 11 corrupt, 13 full,
//                                  14 cannot open, 26 not a database ...).
// storeFailureOf() sorts any of them into the kinds a caller acts on: delete
// and recreate a corrupt file, retry a busy one later, and so on.

#include "platform/foundation/Error.h"

#include <cstdint>
#include <string>

namespace platform {

inline constexpr const char* kObjectStoreErrorDomain = "ObjectStoreErrorDomain";
inline constexpr const char* kObjectStoreSQLiteErrorDomain = "ObjectStoreSQLiteErrorDomain";
// User-information key of validation errors: the attribute or relationship.
inline constexpr const char* kObjectStoreValidationKeyErrorKey = "ObjectStoreValidationKey";

enum ObjectStoreErrorCode : int64_t {
    kObjectStoreValidationValueError = 1550,          // a value of the wrong kind for its attribute
    kObjectStoreMissingMandatoryPropertyError = 1570, // a non-optional attribute or to-one left empty
    kObjectStoreNumberTooLargeError = 1610,           // an integer outside its attribute's width
    kObjectStoreObjectNotFoundError = 133000,         // an identifier whose row no longer exists
    kObjectStoreInvalidModelError = 134000,           // a model description that cannot be built
    kObjectStoreInvalidRequestError = 134060,         // a fetch naming unknown entities or keys
    kObjectStoreIncompatibleVersionError = 134100, // a file written for a model this one cannot migrate from
    kObjectStoreNotAStoreError = 134110,           // a database file that is not an object store
    kObjectStoreUnsavedRowsLostError = 134120,     // rows written in bulk were undone before their save
    kObjectStoreInUseError = 134130,               // a store another process owns
};

enum class StoreFailure {
    None,              // no error
    Corrupt,           // not a database, or damaged: only deleting and recreating helps
    Busy,              // another connection holds the file (busy or locked): try again later
    Full,              // out of disk space
    CannotOpen,        // the file or its directory cannot be opened (permissions, missing directory)
    IncompatibleModel, // a store for another model, or a database that is no store
    InUse,             // another process owns the store: it is that process's to read and write
    Invalid,           // a request or value the store refused
    Other,
};

StoreFailure storeFailureOf(const ErrorPtr& error);

// Builds a kObjectStoreErrorDomain error with a description.
ErrorPtr makeObjectStoreError(int64_t code, std::string description);

} // namespace platform
