#pragma once
// The default evaluation of a TLS server's chain, as a session makes it when
// no delegate decides: the chain must lead, for the host's name, to one of
// the system's anchors or to one of those in the session's extra CA file.
// Internal to platform/http.

#include "platform/security/Certificate.h"

#include <string>
#include <vector>

namespace platform::http_detail {

// chain: leaf first, as the server presented it. additionalCAFile: PEM, read
// afresh on each call (empty for none).
bool defaultTrustAccepts(const std::vector<Certificate>& chain, const std::string& host,
                         const std::string& additionalCAFile);
// The same for a chain in DER (a certificate that does not decode is left out).
bool defaultTrustAccepts(const std::vector<Bytes>& chain, const std::string& host, const std::string& additionalCAFile);

} // namespace platform::http_detail
