/*
 * Maps service error names to codes and HTTP method codes to text, both through tables whose order
 * follows the enums.
 */
#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDCore/Networking/CLDHTTPMethod.h"

#include <cstring>

int64_t cld_generalErrorCodeForName(const char* name) {
    static constexpr const char* kNames[] = {"RequestTimeTooSkewed", "InvalidSignatureException", "SignatureDoesNotMatch",
                                             "RequestExpired", "AuthFailure"};
    for (size_t i = 0; name && i < std::size(kNames); ++i) {
        // Codes start at 1, so "RequestExpired" at index 3 gives 4. A null name skips the loop and
        // yields 0.
        if (std::strcmp(name, kNames[i]) == 0) return static_cast<int64_t>(i + 1);
    }
    return CLDGeneralErrorUnknown;
}

std::optional<std::string> cld_stringWithHTTPMethod(int32_t method) {
    static constexpr const char* kTexts[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};
    // The range check must precede the lookup: POST is 3 and reads index 2.
    if (method < CLDHTTPMethodGET || method > CLDHTTPMethodDELETE) return std::nullopt;
    return kTexts[method - 1];
}
