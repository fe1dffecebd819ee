#pragma once
// Identity providers find the identity id of the current user in an
// identity pool, hold the user's logins (tokens of outside login providers)
// and, in the classic flow, an OpenID token for the security-token service.
//
// GetId calls are coalesced: while one is in flight every caller shares it
// and gets its identity id or its error. A new identity id is announced with
// CLDPersonaIdentityIdChangedNotification ("PREVID" when there was one,
// "NEWID"), posted from the default global queue. Logins and tokens are
// never logged.

#include "platform/foundation/Mutex.h"
#include "CLDCore/Authentication/CLDCoalescedTask.h"
#include "CLDCore/PersonaIdentity/CLDPersonaIdentity.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/http/URLSessionConfiguration.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

inline constexpr const char* CLDPersonaIdentityIdChangedNotification = "com.walkietalkie.cld.CLDPersonaIdentityIdChangedNotification";
inline constexpr const char* CLDPersonaIdentityProviderErrorDomain = "com.walkietalkie.cld.CLDPersonaIdentityProvider";
inline constexpr int64_t CLDPersonaIdentityProviderErrorIdentityIsNil = 0;

// Login providers a logins dictionary may name by number.
enum CLDPersonaLoginProviderKey : int32_t {
    CLDPersonaLoginProviderKeyUnknown = 0,
    CLDPersonaLoginProviderKeySocialNetwork = 1,
    CLDPersonaLoginProviderKeyPortal = 2,
    CLDPersonaLoginProviderKeyVendor = 3,
    CLDPersonaLoginProviderKeyMicroBlog = 4,
};
// The key text of a numbered login provider; empty for another number.
std::string CLDPersonaLoginProviderKeyName(int64_t provider);
// The developer-authenticated login key: the identity service's own host.
std::string CLDPersonaDeveloperLoginKey();

class CLDIdentityProvider : public platform::Object {
public:
    virtual CLDTaskPtr refresh() = 0;
    virtual std::optional<std::string> token() const = 0;
};

class CLDPersonaIdentityProvider : public CLDIdentityProvider {
public:
    // A task whose result is the identity id (a string Value).
    virtual CLDTaskPtr getIdentityId() = 0;
    virtual bool isAuthenticated() const = 0;
    virtual void clear() = 0;
    virtual std::string identityPoolId() const = 0;
    virtual std::optional<std::string> identityId() const = 0;
    virtual void setIdentityId(const std::optional<std::string>& identityId) = 0;
    // Login key to token; nil when there are none.
    virtual platform::Value logins() const = 0;
    virtual void setLogins(const platform::Value& logins) = 0;
};

class CLDAbstractIdentityProvider : public CLDPersonaIdentityProvider {
public:
    CLDTaskPtr getIdentityId() override;
    CLDTaskPtr refresh() override;
    void clear() override;
    bool isAuthenticated() const override;
    std::string identityPoolId() const override;
    void setIdentityPoolId(std::string identityPoolId);
    std::optional<std::string> identityId() const override;
    // A new id different from the current one is announced before it is stored.
    void setIdentityId(const std::optional<std::string>& identityId) override;
    platform::Value logins() const override;
    // Stores the logins with numbered keys replaced (empty: none) and drops the token.
    void setLogins(const platform::Value& logins) override;
    std::optional<std::string> token() const override;
    void setToken(std::optional<std::string> token);

    // Number keys 1-4 become the providers' key texts; nil for none.
    static platform::Value updateKeysForLogins(const platform::Value& logins);
    void postIdentityIdChangedNotification(const std::string& newId) WT_REQUIRES(mutex_);

protected:
    // Guards the fields below; no method calls another, or out, while holding it.
    mutable platform::Mutex mutex_;

private:
    std::optional<std::string> identityId_ WT_GUARDED_BY(mutex_);
    std::optional<std::string> token_ WT_GUARDED_BY(mutex_);
    platform::Value logins_ WT_GUARDED_BY(mutex_);
    std::string identityPoolId_ WT_GUARDED_BY(mutex_);
};

class CLDAbstractPersonaIdentityProvider : public CLDAbstractIdentityProvider {
public:
    // An unsigned identity client for the region; a given identity id is announced.
    CLDAbstractPersonaIdentityProvider(int32_t regionType, const std::optional<std::string>& identityId,
                                       const std::optional<std::string>& accountId, const std::string& identityPoolId,
                                       const platform::Value& logins,
                                       const std::optional<platform::URLSessionConfiguration>& sessionConfiguration = {},
                                       std::string providerName = "Persona");

    // The cached id, or one GetId shared by every concurrent caller.
    CLDTaskPtr getIdentityId() override;
    // The classic flow: the identity id, then an OpenID token (one identity
    // reset and retry when the id is stale or the user is authenticated).
    CLDTaskPtr refresh() override;

    const std::optional<std::string>& accountId() const { return accountId_; }
    const std::string& providerName() const { return providerName_; }
    const std::shared_ptr<CLDPersonaIdentity>& cib() const { return cib_; }

private:
    CLDTaskPtr getOpenIdToken(bool retried);

    std::optional<std::string> accountId_;
    std::string providerName_;
    std::shared_ptr<CLDPersonaIdentity> cib_;
    CLDCoalescedTask getId_;
};

// The classic-flow provider.
class CLDBasicPersonaIdentityProvider : public CLDAbstractPersonaIdentityProvider {
public:
    using CLDAbstractPersonaIdentityProvider::CLDAbstractPersonaIdentityProvider;
};

// The enhanced-flow provider: refresh only finds the identity id.
class CLDEnhancedPersonaIdentityProvider : public CLDAbstractPersonaIdentityProvider {
public:
    CLDEnhancedPersonaIdentityProvider(int32_t regionType, const std::optional<std::string>& identityId, const std::string& identityPoolId,
                                       const platform::Value& logins,
                                       const std::optional<platform::URLSessionConfiguration>& sessionConfiguration = {})
        : CLDAbstractPersonaIdentityProvider(regionType, identityId, std::nullopt, identityPoolId, logins, sessionConfiguration) {}
    CLDTaskPtr refresh() override { return getIdentityId(); }
};

// A configuration for the region whose calls go out unsigned (the inner
// identity and token clients of the providers); the URL-session settings,
// when given, are those its session starts from (tests: connect-to and CA).
std::shared_ptr<CLDServiceConfiguration> cld_unsignedConfiguration(int32_t regionType,
                                                                  const std::optional<platform::URLSessionConfiguration>& sessionConfiguration);

// Whether an error of the identity service means the cached identity id is
// stale: ResourceNotFound, or an unknown error whose "__type" is ValidationException.
bool CLDShouldResetIdentityId(const platform::ErrorPtr& error);
