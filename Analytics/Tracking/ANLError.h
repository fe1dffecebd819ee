#pragma once
// The analytics SDK's error values: domain "...analytics.error", the code
// given, and user information with the description first, then the failed
// file path or the underlying error when one is given.

#include "platform/foundation/Error.h"

#include <cstdint>
#include <optional>
#include <string>

class ANLError {
public:
    ANLError() = delete;

    static constexpr const char* kDomain = "org.walkietalkie.analytics.error";

    static platform::ErrorPtr errorWithCode(int64_t code);
    // Without a description the user information stays empty.
    static platform::ErrorPtr errorWithCode(int64_t code, const std::optional<std::string>& description);
    static platform::ErrorPtr errorWithUnderlyingError(int64_t code, const platform::ErrorPtr& underlying,
                                                       const std::optional<std::string>& description);
};
