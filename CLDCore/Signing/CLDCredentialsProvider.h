#pragma once
// Where a signed request takes its keys from. Every member is optional: a
// provider says which ones it has (`implements`), and callers ask before each
// use; a member it lacks is never called. A key it has may still be missing
// for now (nothing), for instance before a first refresh.
//
// An interface only (no code of its own), so that the request driver below
// the signers can consult providers too.

#include "CLDCore/Utility/CLDTask.h"
#include "platform/foundation/Date.h"

#include <optional>
#include <string>

enum class CLDCredentialsMember { Refresh, AccessKey, SecretKey, SessionKey, Expiration };

class CLDCredentialsProvider {
public:
    virtual ~CLDCredentialsProvider() = default;

    virtual bool implements(CLDCredentialsMember member) const = 0;

    // Obtains fresh credentials; completes once they are in place or with what stopped it.
    virtual CLDTaskPtr refresh() { return CLDTask::taskWithResult({}); }
    virtual std::optional<std::string> accessKey() const { return std::nullopt; }
    virtual std::optional<std::string> secretKey() const { return std::nullopt; }
    // The session token of temporary credentials.
    virtual std::optional<std::string> sessionKey() const { return std::nullopt; }
    // When the credentials stop being valid; nothing when no expiry is known.
    virtual std::optional<platform::Date> expiration() const { return std::nullopt; }
};
