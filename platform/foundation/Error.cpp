/*
 * Builds error values whose user information is a dictionary in every case, then reads texts and
 * causes back out of it. The factories all go through make to the constructor, so the accessors
 * can look up keys without first testing for nil.
 */
#include "platform/foundation/Error.h"

#include <cstring>

namespace platform {

Error::Error(std::string domain, int64_t code, Value userInfo) : domain_(std::move(domain)), code_(code) {
    // The entries go into a new dictionary, so keys the caller later sets on its own do not show
    // up here.
    auto entries = userInfo.asDictionary();
    userInfo_ = entries ? Value::makeDictionary(*entries) : Value::makeDictionary();
}

ErrorPtr Error::make(std::string domain, int64_t code, Value userInfo) {
    return std::make_shared<Error>(std::move(domain), code, std::move(userInfo));
}

ErrorPtr Error::withDescription(std::string domain, int64_t code, std::string localizedDescription) {
    return make(std::move(domain), code,
                Value::makeDictionary({{kLocalizedDescriptionKey, localizedDescription}}));
}

ErrorPtr Error::fromErrno(int errnoValue, const std::string& path) {
    Value info = Value::makeDictionary({{kLocalizedDescriptionKey, std::string(std::strerror(errnoValue))}});
    if (!path.empty())
        info.set(kFilePathErrorKey, path);
    return make(kPosixErrorDomain, errnoValue, info);
}

std::string Error::localizedDescription() const {
    const Value text = userInfo_.get(kLocalizedDescriptionKey);
    // A missing key or a value that is not a string falls through to the generic text, such as
    // "(POSIXErrorDomain error 2.)" at its end.
    if (text.isString())
        return *text.asString();
    return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::localizedFailureReason() const {
    return userInfo_.get(kLocalizedFailureReasonErrorKey).stringOr();
}

ErrorPtr Error::underlyingError() const {
    return userInfo_.get(kUnderlyingErrorKey).as<Error>();
}

std::string Error::description() const {
    return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() +
           "\" UserInfo=" + userInfo_.description();
}

bool Error::isEqual(const Object& other) const {
    // The cast gives null for an object of another class, which makes the comparison false.
    auto* error = dynamic_cast<const Error*>(&other);
    return error && error->domain_ == domain_ && error->code_ == code_ && error->userInfo_ == userInfo_;
}

} // namespace platform
