#pragma once
// The base of the providers whose temporary credentials live in keychain
// items (CLDKeychainCredentials): the reads and writes each such provider
// offers, in one place. The derived provider names the keychain service and
// refreshes the credentials.

#include "CLDCore/Authentication/CLDKeychainCredentials.h"
#include "CLDCore/Signing/CLDCredentialsProvider.h"

class CLDKeychainCredentialsProvider : public CLDCredentialsProvider {
public:
    bool implements(CLDCredentialsMember) const override { return true; }
    std::optional<std::string> accessKey() const override { return credentials_.value(CLDCredentialsAccessKeyItem); }
    std::optional<std::string> secretKey() const override { return credentials_.value(CLDCredentialsSecretKeyItem); }
    std::optional<std::string> sessionKey() const override { return credentials_.value(CLDCredentialsSessionKeyItem); }
    std::optional<platform::Date> expiration() const override { return credentials_.expiration(); }
    // Each writes (or, for nothing, removes) its keychain item too.
    void setAccessKey(const std::optional<std::string>& key) { credentials_.setValue(CLDCredentialsAccessKeyItem, key); }
    void setSecretKey(const std::optional<std::string>& key) { credentials_.setValue(CLDCredentialsSecretKeyItem, key); }
    void setSessionKey(const std::optional<std::string>& key) { credentials_.setValue(CLDCredentialsSessionKeyItem, key); }
    void setExpiration(const std::optional<platform::Date>& expiration) { credentials_.setExpiration(expiration); }
    const std::shared_ptr<CLDUICKeyChainStore>& keychain() const { return credentials_.keychain(); }

protected:
    explicit CLDKeychainCredentialsProvider(std::shared_ptr<CLDUICKeyChainStore> keychain) : credentials_(std::move(keychain)) {}

    CLDKeychainCredentials credentials_;
};
