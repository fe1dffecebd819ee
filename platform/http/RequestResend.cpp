/*
 * Searches a small fixed list by exact comparison, so POST, PATCH, an empty name or lower-case
 * "get" yield false.
 */
#include "platform/http/RequestResend.h"

#include <algorithm>
#include <array>

namespace platform::http_detail {

bool isIdempotentMethod(std::string_view method) {
    static constexpr std::array<std::string_view, 6> kIdempotent = {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"};
    return std::find(kIdempotent.begin(), kIdempotent.end(), method) != kIdempotent.end();
}

} // namespace platform::http_detail
