#pragma once
// HTTP methods of the pipeline's requests.

#include <cstdint>
#include <optional>
#include <string>

enum CLDHTTPMethod : int32_t {
    CLDHTTPMethodUnknown = 0,
    CLDHTTPMethodGET = 1,
    CLDHTTPMethodHEAD = 2,
    CLDHTTPMethodPOST = 3,
    CLDHTTPMethodPUT = 4,
    CLDHTTPMethodPATCH = 5,
    CLDHTTPMethodDELETE = 6,
};

// "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"; nothing for any other value.
std::optional<std::string> cld_stringWithHTTPMethod(int32_t method);
