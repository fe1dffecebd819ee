#pragma once
// When a request may go out once more by the transport's own decision, after
// the kept connection it was sent on closed before any answer. A server that
// closes an idle connection and a proxy that loses the answer to a request
// the server carried out look the same from here; only a method whose
// repetition changes nothing (RFC 9110, 9.2.2) is sent again once any of it
// went out.

#include <string_view>

namespace platform::http_detail {

// GET, HEAD, PUT, DELETE, OPTIONS and TRACE; names compare as written (methods are case-sensitive).
bool isIdempotentMethod(std::string_view method);

} // namespace platform::http_detail
