#pragma once
// Errors are values: a domain string, an integer code and user information
// (a dictionary with the standard keys below). They are shared immutable
// objects (ErrorPtr); a null ErrorPtr means "no error".

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class Error;
using ErrorPtr = std::shared_ptr<Error>;

// Standard user-information keys.
inline constexpr const char* kLocalizedDescriptionKey = "LocalizedDescription";
inline constexpr const char* kLocalizedFailureReasonErrorKey = "LocalizedFailureReason";
inline constexpr const char* kLocalizedRecoverySuggestionErrorKey = "LocalizedRecoverySuggestion";
inline constexpr const char* kUnderlyingErrorKey = "UnderlyingError";
inline constexpr const char* kFilePathErrorKey = "FilePath";
inline constexpr const char* kURLErrorFailingURLErrorKey = "ErrorFailingURLKey";
inline constexpr const char* kURLErrorFailingURLStringErrorKey = "ErrorFailingURLStringKey";

// Platform error domains.
inline constexpr const char* kPosixErrorDomain = "POSIXErrorDomain";           // code is errno
inline constexpr const char* kFoundationErrorDomain = "FoundationErrorDomain"; // codes below
inline constexpr const char* kURLErrorDomain = "URLErrorDomain";               // URL loading codes (negative)

// Codes of kFoundationErrorDomain.
enum FoundationErrorCode : int64_t {
    kFileNoSuchFileError = 4,
    kFileReadUnknownError = 256,
    kFileReadNoSuchFileError = 260,
    kFileReadCorruptFileError = 259,
    kFileWriteUnknownError = 512,
    kFileWriteFileExistsError = 516,
    kPropertyListReadCorruptError = 3840,  // also malformed JSON
    kPropertyListWriteInvalidError = 3851, // also unrepresentable JSON
    kCoderReadCorruptError = 4864,
    kCoderValueNotFoundError = 4865,
};

class Error : public Object {
public:
    // `userInfo` is a dictionary or nil; it is copied (shallowly).
    Error(std::string domain, int64_t code, Value userInfo = {});

    static ErrorPtr make(std::string domain, int64_t code, Value userInfo = {});
    // An error whose user information holds only a localized description.
    static ErrorPtr withDescription(std::string domain, int64_t code, std::string localizedDescription);
    // kPosixErrorDomain with the errno value, its system message as the
    // description and, when given, the path under kFilePathErrorKey.
    static ErrorPtr fromErrno(int errnoValue, const std::string& path = {});

    const std::string& domain() const { return domain_; }
    int64_t code() const { return code_; }
    // Always a dictionary (empty when none was given).
    const Value& userInfo() const { return userInfo_; }
    Value userInfoValue(const Value& key) const { return userInfo_.get(key); }

    // The kLocalizedDescriptionKey text, else
    // "The operation couldn't be completed. (<domain> error <code>.)".
    std::string localizedDescription() const;
    // kLocalizedFailureReasonErrorKey text, or empty.
    std::string localizedFailureReason() const;
    // The error under kUnderlyingErrorKey, or null.
    ErrorPtr underlyingError() const;

    // "Error Domain=<domain> Code=<code> "<localized description>" UserInfo=<userInfo>"
    std::string description() const override;
    // Same domain, code and user information.
    bool isEqual(const Object& other) const override;

private:
    std::string domain_;
    int64_t code_;
    Value userInfo_;
};

} // namespace platform
