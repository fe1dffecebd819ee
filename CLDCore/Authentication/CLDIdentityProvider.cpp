/*
 * Finds the identity id for a pool and a set of logins and can trade it for an OpenID token. The
 * base class keeps id, token, logins and pool id under one mutex; the derived class fills them
 * from service replies through the setters, and does not hold the lock while a request is out. Its
 * refresh runs getIdentityId, which answers from the stored id or sends GetId, and then
 * getOpenIdToken, which may drop the id and go round once more. Results are left in the provider,
 * so later steps look at identityId() rather than at the previous task's result.
 */
#include "CLDCore/Authentication/CLDIdentityProvider.h"

#include "CLDCore/Signing/CLDStaticCredentialsProvider.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/DispatchQueue.h"

using platform::Value;

namespace {

platform::ErrorPtr identityIsNil() {
    return platform::Error::withDescription(CLDPersonaIdentityProviderErrorDomain, CLDPersonaIdentityProviderErrorIdentityIsNil,
                                            "identityId shouldn't be nil");
}

template <class Model> std::shared_ptr<Model> resultModel(const CLDTaskPtr& task) {
    return task->result().as<Model>();
}

} // namespace

std::string CLDPersonaLoginProviderKeyName(int64_t provider) {
    switch (provider) {
    case CLDPersonaLoginProviderKeySocialNetwork: return "social.login.cloud";
    case CLDPersonaLoginProviderKeyPortal: return "portal.login.cloud";
    case CLDPersonaLoginProviderKeyVendor: return "vendor.login.cloud";
    case CLDPersonaLoginProviderKeyMicroBlog: return "microblog.login.cloud";
    default: return {};
    }
}

std::string CLDPersonaDeveloperLoginKey() {
    return "persona-identity." + CLDEndpoint::serviceDomain();
}

// The domain is compared before the code, since a code number has a meaning only within its own
// domain. No error means no reset.
bool CLDShouldResetIdentityId(const platform::ErrorPtr& error) {
    if (!error || error->domain() != CLDPersonaIdentityErrorDomain) return false;
    return error->code() == CLDPersonaIdentityErrorResourceNotFound ||
           (error->code() == CLDPersonaIdentityErrorUnknown &&
            CLDJSONResponseSerializer::errorTypeName(error->userInfoValue("__type")) == "ValidationException");
}

// Answers from memory alone. A missing id is not an error here: the task succeeds with a null
// value, and the caller has to test for that.
CLDTaskPtr CLDAbstractIdentityProvider::getIdentityId() {
    const auto id = identityId();
    return CLDTask::taskWithResult(id ? Value(*id) : Value());
}

CLDTaskPtr CLDAbstractIdentityProvider::refresh() {
    return CLDTask::taskWithResult({});
}

// Writes the fields directly, so no change of id is announced. The pool id stays, which lets a
// later lookup use the same pool.
void CLDAbstractIdentityProvider::clear() {
    platform::MutexLock lock(mutex_);
    token_.reset();
    identityId_.reset();
    logins_ = Value();
}

// Tells only that logins are held; whether their tokens are still accepted shows when a request is
// made.
bool CLDAbstractIdentityProvider::isAuthenticated() const {
    platform::MutexLock lock(mutex_);
    return logins_.isDictionary() && logins_.count() > 0;
}

std::string CLDAbstractIdentityProvider::identityPoolId() const {
    platform::MutexLock lock(mutex_);
    return identityPoolId_;
}

void CLDAbstractIdentityProvider::setIdentityPoolId(std::string identityPoolId) {
    platform::MutexLock lock(mutex_);
    identityPoolId_ = std::move(identityPoolId);
}

std::optional<std::string> CLDAbstractIdentityProvider::identityId() const {
    platform::MutexLock lock(mutex_);
    return identityId_;
}

// From none to "a" is announced with NEWID alone, from "a" to "b" with both ids; "a" again or a
// reset to none is not announced. After a reset the next id is therefore announced without PREVID,
// even if it is the same as before. The notice must be built before the assignment, because it
// reads the old id from the field.
void CLDAbstractIdentityProvider::setIdentityId(const std::optional<std::string>& identityId) {
    platform::MutexLock lock(mutex_);
    if (identityId && identityId != identityId_) postIdentityIdChangedNotification(*identityId);
    identityId_ = identityId;
}

Value CLDAbstractIdentityProvider::logins() const {
    platform::MutexLock lock(mutex_);
    return logins_;
}

// The token is dropped in the same locked step, so no reader finds the new logins beside a token
// obtained with the former ones.
void CLDAbstractIdentityProvider::setLogins(const Value& logins) {
    platform::MutexLock lock(mutex_);
    logins_ = updateKeysForLogins(logins);
    token_.reset();
}

std::optional<std::string> CLDAbstractIdentityProvider::token() const {
    platform::MutexLock lock(mutex_);
    return token_;
}

void CLDAbstractIdentityProvider::setToken(std::optional<std::string> token) {
    platform::MutexLock lock(mutex_);
    token_ = std::move(token);
}

// With {1: t} the result is {"social.login.cloud": t}. A text key, or a number without a name such
// as 0 or 9, is kept as it stands. A number and its own key text in one dictionary end up as the
// same key, so one token remains.
Value CLDAbstractIdentityProvider::updateKeysForLogins(const Value& logins) {
    if (!logins.isDictionary()) return {};
    Value mapped = Value::makeDictionary();
    for (const auto& [key, token] : *logins.asDictionary()) {
        const std::string name = key.isNumber() ? CLDPersonaLoginProviderKeyName(key.integerValue()) : std::string();
        mapped.set(name.empty() ? key : Value(name), token);
    }
    return mapped.count() ? mapped : Value();
}

void CLDAbstractIdentityProvider::postIdentityIdChangedNotification(const std::string& newId) {
    Value info = Value::makeDictionary();
    if (identityId_) info.set("PREVID", *identityId_);
    info.set("NEWID", newId);
    // From a constructor nobody holds the provider yet: the notice goes without an object.
    auto self = weak_from_this().lock();
    // Posting from another queue keeps observers out of the caller's locked section: one that asks
    // for identityId() waits until the new id is stored. The captured pointer keeps the provider
    // alive until the notice is out.
    platform::DispatchQueue::global()->async([self, info] {
        platform::NotificationCenter::defaultCenter().post(CLDPersonaIdentityIdChangedNotification, self, info);
    });
}

std::shared_ptr<CLDServiceConfiguration> cld_unsignedConfiguration(int32_t regionType,
                                                                  const std::optional<platform::URLSessionConfiguration>& sessionConfiguration) {
    auto configuration = CLDServiceConfiguration::configurationWithRegion(regionType, std::make_shared<CLDAnonymousCredentialsProvider>());
    if (sessionConfiguration) configuration->setSessionConfiguration(*sessionConfiguration);
    return configuration;
}

CLDAbstractPersonaIdentityProvider::CLDAbstractPersonaIdentityProvider(int32_t regionType, const std::optional<std::string>& identityId,
                                                                       const std::optional<std::string>& accountId,
                                                                       const std::string& identityPoolId, const Value& logins,
                                                                       const std::optional<platform::URLSessionConfiguration>& sessionConfiguration,
                                                                       std::string providerName)
    : accountId_(accountId), providerName_(std::move(providerName)),
      cib_(std::make_shared<CLDPersonaIdentity>(cld_unsignedConfiguration(regionType, sessionConfiguration))) {
    // Going through the setters gives these values the same treatment as later ones: the id is
    // announced and numbered login keys are replaced.
    setIdentityPoolId(identityPoolId);
    setIdentityId(identityId);
    setLogins(logins);
}

// The provider must already be owned by a shared_ptr when no id is stored, since shared_from_this
// needs an owner; a constructor cannot call this.
CLDTaskPtr CLDAbstractPersonaIdentityProvider::getIdentityId() {
    if (const auto id = identityId()) return CLDTask::taskWithResult(*id);
    auto weak = std::weak_ptr<CLDAbstractPersonaIdentityProvider>(
        std::static_pointer_cast<CLDAbstractPersonaIdentityProvider>(shared_from_this()));
    // The raw pointer is enough for the work, which run calls before it returns. The reply comes
    // later, so its block holds a weak pointer and does not prolong the provider's life.
    return getId_.run([this, weak] {
        auto input = std::make_shared<CLDPersonaIdentityGetIdInput>();
        if (accountId_) input->accountId = *accountId_;
        input->identityPoolId = identityPoolId();
        input->logins = logins();
        return cib_->getId(input)->continueWithBlock([weak](const CLDTaskPtr& task) -> Value {
            auto self = weak.lock();
            if (task->error()) {
                CLDLog(CLDLogLevelError, "GetId failed. Error is [%s]", task->error()->description().c_str());
                return Value(task);
            }
            if (task->exception()) {
                CLDLog(CLDLogLevelError, "GetId failed. Exception is [%s]", task->exception()->description().c_str());
                return Value(task);
            }
            if (!self) return Value(task);
            if (auto response = resultModel<CLDPersonaIdentityGetIdResponse>(task); response && response->identityId.isString())
                self->setIdentityId(*response->identityId.asString());
            // Read back from the provider, not from the response: a reply without an id yields
            // whatever id is held by now, or null. refresh turns that null into the
            // identity-is-nil error.
            const auto id = self->identityId();
            return id ? Value(*id) : Value();
        });
    });
}

CLDTaskPtr CLDAbstractPersonaIdentityProvider::refresh() {
    auto self = std::static_pointer_cast<CLDAbstractPersonaIdentityProvider>(shared_from_this());
    // The success block is skipped when GetId failed, so that failure becomes the outcome of the
    // refresh. The strong pointer keeps the provider alive through the whole chain.
    return getIdentityId()->continueWithSuccessBlock([self](const CLDTaskPtr& task) -> Value {
        if (!self->identityId()) {
            CLDLog(CLDLogLevelError, "In refresh, but identitId is nil.");
            CLDLog(CLDLogLevelError, "Result from getIdentityId is %s", task->result().description().c_str());
            return Value(CLDTask::taskWithError(identityIsNil()));
        }
        return Value(self->getOpenIdToken(false));
    });
}

// An identity id must be stored, as it is dereferenced at once; both callers test for it just
// before. The flag is true on the second attempt and limits the retries to one.
CLDTaskPtr CLDAbstractPersonaIdentityProvider::getOpenIdToken(bool retried) {
    auto self = std::static_pointer_cast<CLDAbstractPersonaIdentityProvider>(shared_from_this());
    auto input = std::make_shared<CLDPersonaIdentityGetOpenIdTokenInput>();
    input->identityId = *identityId();
    input->logins = logins();
    return cib_->getOpenIdToken(input)->continueWithBlock([self, retried](const CLDTaskPtr& task) -> Value {
        if (task->exception()) {
            CLDLog(CLDLogLevelError, "GetOpenIdToken failed. Exception is [%s]", task->exception()->description().c_str());
            return Value(task);
        }
        if (task->error()) {
            CLDLog(CLDLogLevelError, "GetOpenIdToken failed. Error is [%s]", task->error()->description().c_str());
            // A first ResourceNotFound leads to a reset, GetId and getOpenIdToken(true); an error
            // from that second attempt is returned as it is. Without logins, an error that does
            // not point to a stale id is returned at once.
            if (retried || !(self->isAuthenticated() || CLDShouldResetIdentityId(task->error()))) return Value(task);
            CLDLog(CLDLogLevelVerbose, "Resetting identity Id and calling getIdentityId");
            // Without this reset getIdentityId would answer with the stored id and send no GetId.
            self->setIdentityId(std::nullopt);
            return Value(self->getIdentityId()->continueWithSuccessBlock([self](const CLDTaskPtr& idTask) -> Value {
                if (!self->identityId()) {
                    CLDLog(CLDLogLevelError, "In refresh, but identitId is nil.");
                    CLDLog(CLDLogLevelError, "Result from getIdentityId is %s", idTask->result().description().c_str());
                    return Value(CLDTask::taskWithError(identityIsNil()));
                }
                CLDLog(CLDLogLevelVerbose, "Retrying GetOpenIdToken");
                return Value(self->getOpenIdToken(true));
            }));
        }
        auto response = resultModel<CLDPersonaIdentityGetOpenIdTokenResponse>(task);
        // A reply without a token text clears the stored token instead of leaving the former one
        // in place.
        self->setToken(response && response->token.isString() ? std::optional<std::string>(*response->token.asString()) : std::nullopt);
        if (!response || !response->identityId.isString()) {
            CLDLog(CLDLogLevelError, "identityId from getOpenIdToken is nil");
            return Value(CLDTask::taskWithError(identityIsNil()));
        }
        // The service may answer with another id than the one sent; storing it through the setter
        // announces the change.
        self->setIdentityId(*response->identityId.asString());
        return {};
    });
}
