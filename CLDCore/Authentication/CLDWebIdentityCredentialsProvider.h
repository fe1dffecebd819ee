#pragma once
// Temporary credentials for a token of an outside identity provider, from
// the token service's AssumeRoleWithWebIdentity (sent unsigned). The
// credentials are kept in memory and in keychain items of the service
// "<provider id>.<token>.<role ARN>", so a later provider built with the same
// three finds them. A failed refresh removes them. Concurrent refreshes share
// one call and its outcome. The token and the keys are never logged.

#include "platform/foundation/Mutex.h"
#include "CLDCore/Authentication/CLDCoalescedTask.h"
#include "CLDCore/Authentication/CLDKeychainCredentialsProvider.h"
#include "CLDCore/STS/CLDSTS.h"
#include "platform/http/URLSessionConfiguration.h"

class CLDWebIdentityCredentialsProvider : public CLDKeychainCredentialsProvider,
                                          public std::enable_shared_from_this<CLDWebIdentityCredentialsProvider> {
public:
    CLDWebIdentityCredentialsProvider(int32_t regionType, std::string providerId, std::string roleArn, std::string roleSessionName,
                                      std::string webIdentityToken,
                                      const std::optional<platform::URLSessionConfiguration>& sessionConfiguration = {});

    // The task ends with the token service's answer (a
    // CLDSTSAssumeRoleWithWebIdentityResponse) or its error.
    CLDTaskPtr refresh() override;

    std::string webIdentityToken() const;
    // Changes the next request's token; the keychain service stays.
    void setWebIdentityToken(std::string token);
    const std::string& roleArn() const { return roleArn_; }
    const std::string& roleSessionName() const { return roleSessionName_; }
    const std::string& providerId() const { return providerId_; }
    const std::shared_ptr<CLDSTS>& sts() const { return sts_; }

private:
    std::string providerId_;
    std::string roleArn_;
    std::string roleSessionName_;
    mutable platform::Mutex tokenMutex_;
    std::string webIdentityToken_ WT_GUARDED_BY(tokenMutex_);
    std::shared_ptr<CLDSTS> sts_;
    CLDCoalescedTask refresh_;
};
