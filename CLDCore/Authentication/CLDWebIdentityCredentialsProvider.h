#pragma once
// Temporary credentials for a token of an outside identity provider, from
// the token service's AssumeRoleWithWebIdentity (sent unsigned). The
// credentials are kept in memory and in keychain items of the service
// "<provider id>.<token>.<role ARN>", so a later provider built with the same
// three finds them. A failed refresh removes them. Concurrent refreshes share
// one call and its outcome. The token and the keys are never logged.

#include "CLDCore/Authentication/CLDCoalescedTask.h"
#include "CLDCore/Authentication/CLDKeychainCredentials.h"
#include "CLDCore/STS/CLDSTS.h"
#include "CLDCore/Signing/CLDCredentialsProvider.h"
#include "platform/http/URLSessionConfiguration.h"

class CLDWebIdentityCredentialsProvider : public CLDCredentialsProvider,
                                          public std::enable_shared_from_this<CLDWebIdentityCredentialsProvider> {
public:
    CLDWebIdentityCredentialsProvider(int32_t regionType, std::string providerId, std::string roleArn, std::string roleSessionName,
                                      std::string webIdentityToken,
                                      const std::optional<platform::URLSessionConfiguration>& sessionConfiguration = {});

    bool implements(CLDCredentialsMember) const override { return true; }
    // The task ends with the token service's answer (a
    // CLDSTSAssumeRoleWithWebIdentityResponse) or its error.
    CLDTaskPtr refresh() override;
    std::optional<std::string> accessKey() const override { return credentials_.value(CLDCredentialsAccessKeyItem); }
    std::optional<std::string> secretKey() const override { return credentials_.value(CLDCredentialsSecretKeyItem); }
    std::optional<std::string> sessionKey() const override { return credentials_.value(CLDCredentialsSessionKeyItem); }
    std::optional<platform::Date> expiration() const override { return credentials_.expiration(); }
    void setExpiration(const std::optional<platform::Date>& expiration) { credentials_.setExpiration(expiration); }
    // Each writes (or, for nothing, removes) its keychain item too.
    void setAccessKey(const std::optional<std::string>& key) { credentials_.setValue(CLDCredentialsAccessKeyItem, key); }
    void setSecretKey(const std::optional<std::string>& key) { credentials_.setValue(CLDCredentialsSecretKeyItem, key); }
    void setSessionKey(const std::optional<std::string>& key) { credentials_.setValue(CLDCredentialsSessionKeyItem, key); }

    std::string webIdentityToken() const;
    // Changes the next request's token; the keychain service stays.
    void setWebIdentityToken(std::string token);
    const std::string& roleArn() const { return roleArn_; }
    const std::string& roleSessionName() const { return roleSessionName_; }
    const std::string& providerId() const { return providerId_; }
    const std::shared_ptr<CLDSTS>& sts() const { return sts_; }
    const std::shared_ptr<CLDUICKeyChainStore>& keychain() const { return credentials_.keychain(); }

private:
    std::string providerId_;
    std::string roleArn_;
    std::string roleSessionName_;
    mutable std::mutex tokenMutex_;
    std::string webIdentityToken_;
    std::shared_ptr<CLDSTS> sts_;
    CLDKeychainCredentials credentials_;
    CLDCoalescedTask refresh_;
};
