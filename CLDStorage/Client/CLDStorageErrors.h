#pragma once
// The storage service's own error codes: the "Code" of an error document
// mapped to a number of CLDStorageErrorDomain. The codes every service
// shares (clock skew, signature) are CLDGeneralErrorDomain errors instead.

#include <cstdint>
#include <string>

inline constexpr const char* CLDStorageErrorDomain = "com.walkietalkie.cld.CLDStorageErrorDomain";

enum CLDStorageErrorType : int64_t {
    // Any other code, or an error document without one.
    CLDStorageErrorUnknown = 0,
    CLDStorageErrorAccessDenied = 1,
    CLDStorageErrorExpiredToken = 2,
    CLDStorageErrorInvalidAccessKeyId = 3,
    CLDStorageErrorInvalidToken = 4,
    CLDStorageErrorSignatureDoesNotMatch = 5,
    CLDStorageErrorTokenRefreshRequired = 6,
    CLDStorageErrorBucketAlreadyExists = 7,
    CLDStorageErrorBucketAlreadyOwnedByYou = 8,
    CLDStorageErrorNoSuchBucket = 9,
    CLDStorageErrorNoSuchKey = 10,
    CLDStorageErrorNoSuchUpload = 11,
    CLDStorageErrorObjectAlreadyInActiveTier = 12,
    CLDStorageErrorObjectNotInActiveTier = 13,
};

// The number of an error document's code; CLDStorageErrorUnknown for any other text.
CLDStorageErrorType cld_storageErrorCodeForName(const std::string& code);
