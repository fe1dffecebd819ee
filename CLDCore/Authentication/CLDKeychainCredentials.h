#pragma once
// Temporary credentials (access key, secret key, session token, expiry) and
// other values of a provider, held in memory and mirrored into keychain
// items of one service, so a later provider of the same service finds them.
// A value missing in memory is read from the keychain on first use; the
// expiry is kept as "%f" seconds since 1970. setCredentials writes all four
// items in one keychain transaction: a reader never sees the keys of one set
// with the token of another. Every access holds the provider's lock.

#include "platform/foundation/Mutex.h"
#include "CLDCore/Keychain/CLDUICKeyChainStore.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Why issued credentials were not taken.
inline constexpr const char* CLDIssuedCredentialsErrorDomain = "com.walkietalkie.cld.CLDIssuedCredentialsErrorDomain";
enum CLDIssuedCredentialsError : int64_t {
    CLDIssuedCredentialsIncomplete = 1, // no access key, secret key or session token
    CLDIssuedCredentialsExpired = 2,    // expired at or before the moment they arrived
};

class CLDKeychainCredentials {
public:
    explicit CLDKeychainCredentials(std::shared_ptr<CLDUICKeyChainStore> keychain) : keychain_(std::move(keychain)) {}

    std::optional<std::string> value(const std::string& key) const;
    void setValue(const std::string& key, const std::optional<std::string>& value);
    std::optional<platform::Date> expiration() const;
    void setExpiration(const std::optional<platform::Date>& expiration);
    // The four credential items together (nothing removes them).
    void setCredentials(const std::optional<std::string>& accessKey, const std::optional<std::string>& secretKey,
                        const std::optional<std::string>& sessionKey, const std::optional<platform::Date>& expiration);
    // Clears the four items and the provider's `alsoClearing` items in one
    // transaction: no reader sees some of them gone and the rest kept.
    void clearCredentials(const std::vector<std::string>& alsoClearing = {});
    // Credentials a service has just issued: kept when they can sign (both
    // keys and the session token, and an expiry, if any, still ahead); otherwise the credentials
    // are cleared and the error says why, so that the refresh fails instead
    // of handing on keys that every request would send in vain.
    platform::ErrorPtr takeIssued(const std::optional<std::string>& accessKey, const std::optional<std::string>& secretKey,
                                  const std::optional<std::string>& sessionKey, const std::optional<platform::Date>& expiration);

    const std::shared_ptr<CLDUICKeyChainStore>& keychain() const { return keychain_; }

private:
    using Values = std::map<std::string, std::optional<std::string>>;
    void setValues(const Values& values);

    std::shared_ptr<CLDUICKeyChainStore> keychain_;
    mutable platform::Mutex mutex_;
    // A key present with nothing means "read, absent"; a missing key "not read yet".
    mutable std::map<std::string, std::optional<std::string>> cache_ WT_GUARDED_BY(mutex_);
};

inline constexpr const char* CLDCredentialsAccessKeyItem = "accessKey";
inline constexpr const char* CLDCredentialsSecretKeyItem = "secretKey";
inline constexpr const char* CLDCredentialsSessionKeyItem = "sessionKey";
inline constexpr const char* CLDCredentialsExpirationItem = "expiration";
