#pragma once
// Temporary credentials for an identity of an identity pool. An identity
// provider finds the identity id (and, in the classic flow, an OpenID token);
// then either one GetCredentialsForIdentity call (enhanced flow) or an
// AssumeRoleWithWebIdentity call with the role for authenticated or
// unauthenticated users (classic flow) fetches the keys. The identity id and
// the credentials are kept in memory and in keychain items of the service
// "<bundle id>.CLDPersonaCredentialsProvider.<pool id>", so a later provider
// of the same pool starts from them.
//
// Concurrent refreshes are one refresh: every caller gets its result or its
// error, and a failed refresh leaves nobody waiting. The four credential
// items are written in one keychain transaction. Tokens and keys are never
// logged.

#include "CLDCore/Authentication/CLDCoalescedTask.h"
#include "CLDCore/Authentication/CLDKeychainCredentialsProvider.h"
#include "CLDCore/Authentication/CLDIdentityProvider.h"
#include "CLDCore/STS/CLDSTS.h"

inline constexpr const char* CLDPersonaCredentialsProviderErrorDomain = "com.walkietalkie.cld.CLDPersonaCredentialsProviderErrorDomain";
enum CLDPersonaCredentialsProviderErrorType : int64_t {
    CLDPersonaCredentialsProviderErrorUnknown = 0,
    CLDPersonaCredentialsProviderIdentityIdIsNil = 1,
    CLDPersonaCredentialsProviderInvalidConfiguration = 2,
};
// The session name of the classic flow's role session.
inline constexpr const char* CLDPersonaCredentialsProviderSessionName = "iOS-Provider";

class CLDPersonaCredentialsProvider : public CLDKeychainCredentialsProvider, public std::enable_shared_from_this<CLDPersonaCredentialsProvider> {
public:
    // Enhanced flow with a new enhanced identity provider.
    static std::shared_ptr<CLDPersonaCredentialsProvider>
    credentialsWithRegionType(int32_t regionType, const std::string& identityPoolId, const std::optional<std::string>& identityId = {},
                              const platform::Value& logins = {},
                              const std::optional<platform::URLSessionConfiguration>& sessionConfiguration = {});
    // Classic flow with a new basic identity provider (enhanced when both roles are nil).
    static std::shared_ptr<CLDPersonaCredentialsProvider>
    credentialsWithRegionType(int32_t regionType, const std::optional<std::string>& identityId, const std::optional<std::string>& accountId,
                              const std::string& identityPoolId, const std::optional<std::string>& unauthRoleArn,
                              const std::optional<std::string>& authRoleArn, const platform::Value& logins,
                              const std::optional<platform::URLSessionConfiguration>& sessionConfiguration = {});
    // With a given identity provider.
    CLDPersonaCredentialsProvider(int32_t regionType, std::shared_ptr<CLDPersonaIdentityProvider> identityProvider,
                                  std::optional<std::string> unauthRoleArn, std::optional<std::string> authRoleArn,
                                  const std::optional<platform::URLSessionConfiguration>& sessionConfiguration = {});

    // One refresh for every concurrent caller; the result is the identity id
    // (enhanced) or the token service's answer (classic).
    CLDTaskPtr refresh() override;

    // The identity provider's identity id, copied here.
    CLDTaskPtr getIdentityId();
    std::optional<std::string> identityId() const { return credentials_.value("identityId"); }
    void setIdentityId(const std::optional<std::string>& identityId) { credentials_.setValue("identityId", identityId); }
    // Forgets identity and credentials.
    void clearKeychain();
    void clearCredentials() { credentials_.clearCredentials(); }
    // New logins drop the credentials (the identity id stays).
    void setLogins(const platform::Value& logins);
    platform::Value logins() const { return identityProvider_->logins(); }
    std::string identityPoolId() const { return identityProvider_->identityPoolId(); }

    const std::shared_ptr<CLDPersonaIdentityProvider>& identityProvider() const { return identityProvider_; }
    bool useEnhancedFlow() const { return useEnhancedFlow_; }
    // Refreshes started (not joined) so far.
    uint64_t refreshCount() const { return refresh_.runsStarted(); }

    // Once per process: when the pool id and both regions are given, makes the
    // default service configuration one for the default region whose
    // credentials come from an identity-pool provider of the identity region
    // (product token "identity-pool"); otherwise logs a warning. True when it
    // set the default (on this call).
    static bool initializeIfNeeded(int32_t defaultRegionType, int32_t identityRegionType, const std::string& identityPoolId,
                                   const std::optional<platform::URLSessionConfiguration>& sessionConfiguration = {});

    // Keychain service of an identity pool's provider.
    static std::string keychainServiceForPool(const std::string& identityPoolId);

private:
    CLDTaskPtr getCredentialsWithSTS(const std::optional<std::string>& token, bool authenticated);
    CLDTaskPtr getCredentialsWithPersona(const std::optional<std::string>& token, bool authenticated, bool retried);

    std::shared_ptr<CLDPersonaIdentityProvider> identityProvider_;
    std::optional<std::string> unAuthRoleArn_;
    std::optional<std::string> authRoleArn_;
    bool useEnhancedFlow_;
    std::shared_ptr<CLDSTS> sts_;
    std::shared_ptr<CLDPersonaIdentity> cib_;
    CLDCoalescedTask refresh_;
};
