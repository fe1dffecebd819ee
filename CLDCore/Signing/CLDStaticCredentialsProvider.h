#pragma once
// A fixed key pair, as the application configures it; immutable, so any
// thread may read it. It has the two keys and nothing else: it never
// refreshes, never expires and carries no session token.

#include "CLDCore/Signing/CLDCredentialsProvider.h"

#include <memory>

class CLDStaticCredentialsProvider : public CLDCredentialsProvider {
public:
    // Keys are taken as given; an absent key stays absent.
    CLDStaticCredentialsProvider(std::optional<std::string> accessKey, std::optional<std::string> secretKey)
        : accessKey_(std::move(accessKey)), secretKey_(std::move(secretKey)) {}
    static std::shared_ptr<CLDStaticCredentialsProvider> credentialsWithAccessKey(std::optional<std::string> accessKey,
                                                                                  std::optional<std::string> secretKey);
    // The "accessKey" and "secretKey" strings of the main bundle's "<name>.json";
    // a missing or unreadable resource, or a value that is not a string, leaves that key absent.
    static std::shared_ptr<CLDStaticCredentialsProvider> credentialsWithCredentialsFilename(const std::string& name);

    bool implements(CLDCredentialsMember member) const override;
    std::optional<std::string> accessKey() const override { return accessKey_; }
    std::optional<std::string> secretKey() const override { return secretKey_; }

private:
    const std::optional<std::string> accessKey_;
    const std::optional<std::string> secretKey_;
};

// No keys and no members: requests of its clients leave unsigned.
class CLDAnonymousCredentialsProvider : public CLDCredentialsProvider {
public:
    bool implements(CLDCredentialsMember) const override { return false; }
};
