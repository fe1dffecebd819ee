/*
 * Makes the credential that accepts a given trust, using plain new because make_shared cannot
 * reach the private constructor.
 */
#include "platform/http/AuthenticationChallenge.h"

namespace platform {

std::shared_ptr<URLCredential> URLCredential::forTrust(std::shared_ptr<Trust> trust) {
    if (!trust) return nullptr;
    return std::shared_ptr<URLCredential>(new URLCredential(std::move(trust)));
}

} // namespace platform
