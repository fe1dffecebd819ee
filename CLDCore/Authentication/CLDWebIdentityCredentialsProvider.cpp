/*
 * Trades an outside provider's token for temporary credentials in a single call to the token
 * service. refresh builds the request from the members inside refresh_.run, and the answer's
 * fields go to credentials_, which the getters of the base read. Of the request's values only the
 * token can change after construction, so it alone is guarded by tokenMutex_.
 */
#include "CLDCore/Authentication/CLDWebIdentityCredentialsProvider.h"

#include "CLDCore/Authentication/CLDIdentityProvider.h"

using platform::Value;

// The base is initialized before the members, so the keychain service name is put together while
// the parameters still hold their text. Moving them earlier would leave parts of the name empty.
CLDWebIdentityCredentialsProvider::CLDWebIdentityCredentialsProvider(int32_t regionType, std::string providerId, std::string roleArn,
                                                                     std::string roleSessionName, std::string webIdentityToken,
                                                                     const std::optional<platform::URLSessionConfiguration>& sessionConfiguration)
    : CLDKeychainCredentialsProvider(CLDUICKeyChainStore::keyChainStoreWithService(providerId + "." + webIdentityToken + "." + roleArn)),
      providerId_(std::move(providerId)), roleArn_(std::move(roleArn)), roleSessionName_(std::move(roleSessionName)),
      webIdentityToken_(std::move(webIdentityToken)),
      sts_(std::make_shared<CLDSTS>(cld_unsignedConfiguration(regionType, sessionConfiguration))) {}

// Returns a copy made under the lock. A reference would let the caller read the string while
// setWebIdentityToken replaces it.
std::string CLDWebIdentityCredentialsProvider::webIdentityToken() const {
    platform::MutexLock lock(tokenMutex_);
    return webIdentityToken_;
}

void CLDWebIdentityCredentialsProvider::setWebIdentityToken(std::string token) {
    platform::MutexLock lock(tokenMutex_);
    webIdentityToken_ = std::move(token);
}

CLDTaskPtr CLDWebIdentityCredentialsProvider::refresh() {
    auto self = shared_from_this();
    return refresh_.run([self] {
        auto request = std::make_shared<CLDSTSAssumeRoleWithWebIdentityRequest>();
        request->providerId = self->providerId_;
        request->roleArn = self->roleArn_;
        request->roleSessionName = self->roleSessionName_;
        // Read through the locking getter as the request is built, so a token set after this point
        // is first used by the next run.
        request->webIdentityToken = self->webIdentityToken();
        return self->sts_->assumeRoleWithWebIdentity(request)->continueWithBlock([self](const CLDTaskPtr& task) -> Value {
            auto response = task->result().as<CLDSTSAssumeRoleWithWebIdentityResponse>();
            if (task->error() || task->exception() || task->isCancelled() || !response) {
                self->credentials_.clearCredentials();
                return Value(task);
            }
            auto text = [](const Value& v) { return v.isString() ? std::optional<std::string>(*v.asString()) : std::nullopt; };
            const auto* c = response->credentials.get();
            // Stays empty unless the answer holds a date value; a number is not converted here.
            std::optional<platform::Date> expiry;
            if (c)
                if (const platform::Date* d = c->expiration.asDate()) expiry = *d;
            const auto unusable = c ? self->credentials_.takeIssued(text(c->accessKeyId), text(c->secretAccessKey), text(c->sessionToken), expiry)
                                    : self->credentials_.takeIssued({}, {}, {}, {});
            // Credentials that takeIssued turns down end the refresh with its error, although the
            // call itself succeeded.
            return unusable ? Value(CLDTask::taskWithError(unusable)) : Value(task);
        });
    });
}
