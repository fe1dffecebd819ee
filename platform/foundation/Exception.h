#pragma once
// The misuse exception: thrown only for programming errors (a wrong
// initializer, completing something twice, a missing configuration), never for
// bad input or failed operations, which are reported as Error values.

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

#include <exception>
#include <string>

namespace platform {

// Common exception names.
inline constexpr const char* kGenericException = "GenericException";
inline constexpr const char* kInvalidArgumentException = "InvalidArgumentException";
inline constexpr const char* kInternalInconsistencyException = "InternalInconsistencyException";
inline constexpr const char* kRangeException = "RangeException";

class Exception : public std::exception, public Object {
public:
    // `userInfo` is a dictionary or nil; it is copied (shallowly).
    Exception(std::string name, std::string reason, Value userInfo = {});

    [[noreturn]] static void raise(std::string name, std::string reason, Value userInfo = {});

    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    // Always a dictionary (empty when none was given).
    const Value& userInfo() const { return userInfo_; }

    // The reason.
    const char* what() const noexcept override { return reason_.c_str(); }
    // "name: reason".
    std::string description() const override;

private:
    std::string name_;
    std::string reason_;
    Value userInfo_;
};

} // namespace platform
