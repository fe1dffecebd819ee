/*
 * Fetches temporary credentials for one pool identity and stores them through credentials_. A
 * refresh first lets the identity provider settle its identity id, copies that id here, then goes
 * one of two ways: getCredentialsWithPersona sends the id with the logins, getCredentialsWithSTS
 * sends a role with the token. Both hand the answer's fields to takeIssued, and an error it
 * returns becomes the outcome of the task. The identity id is held twice, by the identity provider
 * and under "identityId" in credentials_, so the lookups here copy it across once they succeed.
 */
#include "CLDCore/Authentication/CLDPersonaCredentialsProvider.h"

#include "CLDCore/Service/CLDServiceManager.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "platform/foundation/Bundle.h"

#include <mutex>

using platform::Value;

namespace {

platform::ErrorPtr providerError(int64_t code, const char* text) {
    return platform::Error::withDescription(CLDPersonaCredentialsProviderErrorDomain, code, text);
}

// A value that is not a string becomes nullopt, so a response field of another type reaches
// takeIssued as absent rather than as some converted text.
std::optional<std::string> text(const Value& value) {
    return value.isString() ? std::optional<std::string>(*value.asString()) : std::nullopt;
}

// Takes a date value as it is and reads a bare number as Unix time. Anything else, a date written
// as a string included, gives nullopt.
std::optional<platform::Date> date(const Value& value) {
    if (const platform::Date* d = value.asDate()) return *d;
    if (value.isNumber()) return platform::Date::fromUnixTime(value.doubleValue());
    return std::nullopt;
}

} // namespace

// Bundle identifier and pool id are both part of the name, so two pools in one app keep separate
// items: bundle "com.example.app" and pool "pool-1" give
// "com.example.app.CLDPersonaCredentialsProvider.pool-1". A change to this format would leave the
// items of earlier runs unfound.
std::string CLDPersonaCredentialsProvider::keychainServiceForPool(const std::string& identityPoolId) {
    return platform::Bundle::main().bundleIdentifier() + ".CLDPersonaCredentialsProvider." + identityPoolId;
}

// No roles are passed. The type of the identity provider alone makes the constructor choose the
// enhanced flow.
std::shared_ptr<CLDPersonaCredentialsProvider> CLDPersonaCredentialsProvider::credentialsWithRegionType(
    int32_t regionType, const std::string& identityPoolId, const std::optional<std::string>& identityId, const Value& logins,
    const std::optional<platform::URLSessionConfiguration>& sessionConfiguration) {
    auto identity = std::make_shared<CLDEnhancedPersonaIdentityProvider>(regionType, identityId, identityPoolId, logins, sessionConfiguration);
    return std::make_shared<CLDPersonaCredentialsProvider>(regionType, identity, std::nullopt, std::nullopt, sessionConfiguration);
}

// The basic identity provider does not select a flow by its type, so the roles decide. One role of
// the two is enough for the classic flow; a refresh that then needs the other one fails in
// getCredentialsWithSTS.
std::shared_ptr<CLDPersonaCredentialsProvider> CLDPersonaCredentialsProvider::credentialsWithRegionType(
    int32_t regionType, const std::optional<std::string>& identityId, const std::optional<std::string>& accountId,
    const std::string& identityPoolId, const std::optional<std::string>& unauthRoleArn, const std::optional<std::string>& authRoleArn,
    const Value& logins, const std::optional<platform::URLSessionConfiguration>& sessionConfiguration) {
    auto identity =
        std::make_shared<CLDBasicPersonaIdentityProvider>(regionType, identityId, accountId, identityPoolId, logins, sessionConfiguration);
    return std::make_shared<CLDPersonaCredentialsProvider>(regionType, identity, unauthRoleArn, authRoleArn, sessionConfiguration);
}

// The base is initialized first and reads the pool id before identityProvider is moved into its
// member, so identityProvider must not be null. useEnhancedFlow_ reads the members, not the
// moved-from parameters, and so must stay declared after identityProvider_ and both roles. An
// enhanced identity provider selects the enhanced flow even when roles are given.
CLDPersonaCredentialsProvider::CLDPersonaCredentialsProvider(int32_t regionType, std::shared_ptr<CLDPersonaIdentityProvider> identityProvider,
                                                             std::optional<std::string> unauthRoleArn, std::optional<std::string> authRoleArn,
                                                             const std::optional<platform::URLSessionConfiguration>& sessionConfiguration)
    : CLDKeychainCredentialsProvider(CLDUICKeyChainStore::keyChainStoreWithService(keychainServiceForPool(identityProvider->identityPoolId()))),
      identityProvider_(std::move(identityProvider)), unAuthRoleArn_(std::move(unauthRoleArn)), authRoleArn_(std::move(authRoleArn)),
      useEnhancedFlow_(std::dynamic_pointer_cast<CLDEnhancedPersonaIdentityProvider>(identityProvider_) != nullptr ||
                       (!unAuthRoleArn_ && !authRoleArn_)) {
    // An id the identity provider already has wins and overwrites the stored one. Without one, the
    // stored id is handed to the identity provider, so an identity found in an earlier run is used
    // again.
    if (const auto id = identityProvider_->identityId()) {
        credentials_.keychain()->setString(*id, "identityId");
    } else {
        identityProvider_->setIdentityId(credentials_.keychain()->stringForKey("identityId"));
    }
    // Both clients share an unsigned configuration, because their calls are what obtains the keys
    // that signing would need.
    const auto configuration = cld_unsignedConfiguration(regionType, sessionConfiguration);
    sts_ = std::make_shared<CLDSTS>(configuration);
    cib_ = std::make_shared<CLDPersonaIdentity>(configuration);
}

// The provider must be owned by a shared_ptr, or shared_from_this throws. The captured self keeps
// it alive while the blocks are pending. A failure of the identity provider skips the success
// block and goes straight to the last one.
CLDTaskPtr CLDPersonaCredentialsProvider::refresh() {
    auto self = shared_from_this();
    return refresh_.run([self] {
        return self->identityProvider_->refresh()
            ->continueWithSuccessBlock([self](const CLDTaskPtr&) -> Value {
                // The id is checked even though the identity provider succeeded, so that no
                // credential call starts without one.
                const auto id = self->identityProvider_->identityId();
                if (!id) {
                    CLDLog(CLDLogLevelError, "In refresh, but identityId is nil.");
                    return Value(CLDTask::taskWithError(providerError(CLDPersonaCredentialsProviderIdentityIdIsNil, "identityId shouldn't be nil")));
                }
                // This copy must come before the credential call: getCredentialsWithPersona reads
                // the id from this provider, not from identityProvider_.
                self->setIdentityId(id);
                const bool authenticated = self->identityProvider_->isAuthenticated();
                const auto token = self->identityProvider_->token();
                // The final false marks a first attempt, which leaves the enhanced flow its one
                // retry.
                return Value(self->useEnhancedFlow_ ? self->getCredentialsWithPersona(token, authenticated, false)
                                                    : self->getCredentialsWithSTS(token, authenticated));
            })
            ->continueWithBlock([](const CLDTaskPtr& task) -> Value {
                if (task->error()) CLDLog(CLDLogLevelError, "Unable to refresh. Error is [%s]", task->error()->description().c_str());
                if (task->exception())
                    CLDLog(CLDLogLevelError, "Unable to refresh. Exception is [%s]", task->exception()->description().c_str());
                // Handing back the task itself keeps its error, exception or cancellation. An
                // empty value here would turn a logged failure into a success.
                return Value(task);
            });
    });
}

// The role follows the login state. With only authRoleArn_ set, an unauthenticated user gets the
// InvalidConfiguration error before a request is made, and the stored credentials stay as they
// were.
CLDTaskPtr CLDPersonaCredentialsProvider::getCredentialsWithSTS(const std::optional<std::string>& token, bool authenticated) {
    const auto& role = authenticated ? authRoleArn_ : unAuthRoleArn_;
    if (!role) return CLDTask::taskWithError(providerError(CLDPersonaCredentialsProviderInvalidConfiguration, "Required role ARN is nil"));
    auto request = std::make_shared<CLDSTSAssumeRoleWithWebIdentityRequest>();
    request->roleArn = *role;
    request->webIdentityToken = token ? Value(*token) : Value();
    request->roleSessionName = CLDPersonaCredentialsProviderSessionName;
    auto self = shared_from_this();
    return sts_->assumeRoleWithWebIdentity(request)->continueWithBlock([self](const CLDTaskPtr& task) -> Value {
        auto response = task->result().as<CLDSTSAssumeRoleWithWebIdentityResponse>();
        // Stored keys are dropped here so that they do not outlive a failed refresh. Returning the
        // same task passes its own error, exception or cancellation on to the callers.
        if (task->error() || task->exception() || task->isCancelled() || !response) {
            self->clearCredentials();
            return Value(task);
        }
        const auto* c = response->credentials.get();
        // The four fields go in together, and a non-null return is the error that replaces the
        // successful task. A response without credentials passes four empty values, so that case
        // is judged in the same place.
        const auto unusable = c ? self->credentials_.takeIssued(text(c->accessKeyId), text(c->secretAccessKey), text(c->sessionToken),
                                                                date(c->expiration))
                                : self->credentials_.takeIssued({}, {}, {}, {});
        return unusable ? Value(CLDTask::taskWithError(unusable)) : Value(task);
    });
}

// One call normally fetches the keys. After certain errors the identity id is dropped, looked up
// again and the method called once more with retried set, so a refresh makes at most two
// credential calls.
CLDTaskPtr CLDPersonaCredentialsProvider::getCredentialsWithPersona(const std::optional<std::string>& token, bool authenticated, bool retried) {
    auto input = std::make_shared<CLDPersonaIdentityGetCredentialsForIdentityInput>();
    input->identityId = identityId() ? Value(*identityId()) : Value();
    // On the first attempt a token replaces the whole logins dictionary with a single entry under
    // CLDPersonaDeveloperLoginKey. Without a token, and on the retry, the identity provider's own
    // logins are sent.
    input->logins = token && !retried ? Value::makeDictionary({{CLDPersonaDeveloperLoginKey(), *token}}) : logins();
    auto self = shared_from_this();
    return cib_->getCredentialsForIdentity(input)->continueWithBlock([self, token, authenticated, retried](const CLDTaskPtr& task) -> Value {
        // An exception ends the attempt at once; only an error can lead to the retry below.
        if (task->exception()) {
            CLDLog(CLDLogLevelError, "GetCredentialsForIdentity failed. Exception is [%s]", task->exception()->description().c_str());
            return Value(task);
        }
        if (task->error()) {
            CLDLog(CLDLogLevelError, "GetCredentialsForIdentity failed. Error is [%s]", task->error()->description().c_str());
            // Three cases are told apart. After a retry, an error is final. For an authenticated
            // identity, a first error leads to a retry whatever its kind. For an unauthenticated
            // one, CLDShouldResetIdentityId decides, and an error it turns down is returned here
            // with the identity id kept.
            if (retried || !(authenticated || CLDShouldResetIdentityId(task->error()))) return Value(task);
            CLDLog(CLDLogLevelVerbose, "Resetting identity Id and calling getIdentityId");
            // Both copies of the id are emptied before getIdentityId starts, so that the new
            // lookup does not begin with the id of the failed call.
            self->setIdentityId(std::nullopt);
            self->identityProvider_->setIdentityId(std::nullopt);
            return Value(self->identityProvider_->getIdentityId()->continueWithSuccessBlock([self, authenticated](const CLDTaskPtr& idTask) -> Value {
                const auto id = self->identityProvider_->identityId();
                // This error carries the identity provider's domain, while the same check in
                // refresh uses this provider's own. Code that sorts errors by domain has to know
                // both.
                if (!id) {
                    CLDLog(CLDLogLevelError, "In refresh, but identitId is nil.");
                    CLDLog(CLDLogLevelError, "Result from getIdentityId is %s", idTask->result().description().c_str());
                    return Value(CLDTask::taskWithError(platform::Error::withDescription(
                        CLDPersonaIdentityProviderErrorDomain, CLDPersonaIdentityProviderErrorIdentityIsNil, "identityId shouldn't be nil")));
                }
                self->setIdentityId(id);
                CLDLog(CLDLogLevelVerbose, "Retrying GetCredentialsForIdentity");
                // The retry passes no token, so logins() is sent, and the true stops it from
                // retrying again.
                return Value(self->getCredentialsWithPersona(std::nullopt, authenticated, true));
            }));
        }
        auto response = task->result().as<CLDPersonaIdentityGetCredentialsForIdentityResponse>();
        const auto* c = response ? response->credentials.get() : nullptr;
        // This comes before the check of the returned id, so a missing id is reported only when
        // the credentials themselves were accepted.
        const auto unusable = c ? self->credentials_.takeIssued(text(c->accessKeyId), text(c->secretKey), text(c->sessionToken), date(c->expiration))
                                : self->credentials_.takeIssued({}, {}, {}, {});
        if (unusable) return Value(CLDTask::taskWithError(unusable));
        const auto returned = response ? text(response->identityId) : std::nullopt;
        if (!returned) {
            CLDLog(CLDLogLevelError, "identityId from getCredentialsForIdentity is nil");
            return Value(CLDTask::taskWithError(platform::Error::withDescription(
                CLDPersonaIdentityProviderErrorDomain, CLDPersonaIdentityProviderErrorIdentityIsNil, "identityId shouldn't be nil")));
        }
        // The service may answer with a different id from the one sent. Both copies then take it,
        // so the next request uses it; an equal id causes no keychain write.
        if (returned != self->identityId()) {
            self->setIdentityId(returned);
            self->identityProvider_->setIdentityId(returned);
        }
        return Value(*returned);
    });
}

// Finds the id without fetching credentials. The id is read from the identity provider, not from
// the task's result, and that task is then passed on unchanged.
CLDTaskPtr CLDPersonaCredentialsProvider::getIdentityId() {
    auto self = shared_from_this();
    return identityProvider_->getIdentityId()->continueWithSuccessBlock([self](const CLDTaskPtr& task) -> Value {
        const auto id = self->identityProvider_->identityId();
        if (!id) {
            CLDLog(CLDLogLevelError, "In refresh, but identityId is nil.");
            CLDLog(CLDLogLevelError, "Result from getIdentityId is %s", task->result().description().c_str());
            return Value(CLDTask::taskWithError(providerError(CLDPersonaCredentialsProviderIdentityIdIsNil, "identityId shouldn't be nil")));
        }
        self->setIdentityId(id);
        return Value(task);
    });
}

// The identity provider has to be cleared too, or the next refresh would copy its id back here.
// Naming "identityId" removes that item along with the credentials; the plain clearCredentials
// call leaves it.
void CLDPersonaCredentialsProvider::clearKeychain() {
    identityProvider_->clear();
    credentials_.clearCredentials({"identityId"});
}

// The logins are replaced before the credentials go, so a refresh prompted by the missing keys
// already finds the new logins.
void CLDPersonaCredentialsProvider::setLogins(const Value& logins) {
    identityProvider_->setLogins(logins);
    clearCredentials();
}

// Concurrent callers wait in call_once until the first has finished, then get false, so false
// means "not set by this call", not "no default exists". A first call with unusable values uses up
// the flag as well. Only an exception leaves it open for another call.
bool CLDPersonaCredentialsProvider::initializeIfNeeded(int32_t defaultRegionType, int32_t identityRegionType,
                                                       const std::string& identityPoolId,
                                                       const std::optional<platform::URLSessionConfiguration>& sessionConfiguration) {
    static std::once_flag once;
    bool initialized = false;
    std::call_once(once, [&] {
        if (identityPoolId.empty() || defaultRegionType == CLDRegionUnknown || identityRegionType == CLDRegionUnknown) {
            CLDLog(CLDLogLevelWarn, "Could not find valid 'CLDDefaultRegionType', 'CLDPersonaRegionType', and 'CLDPersonaIdentityPoolId' "
                                    "values in info.plist. Unable to set the default Persona credentials provider and service "
                                    "configuration. Please follow the instructions on this website and manually set up the Cloud "
                                    "SDK. https://cloud.test/docs/mobile-setup");
            return;
        }
        // Two regions are in play: the identity region serves the credential calls, the default
        // region the services that use the credentials. A pool in us-east-1 can thus serve clients
        // in eu-west-1. Five arguments select the overload for the enhanced flow.
        auto provider = credentialsWithRegionType(identityRegionType, identityPoolId, {}, {}, sessionConfiguration);
        auto configuration = CLDServiceConfiguration::configurationWithRegion(defaultRegionType, provider);
        if (sessionConfiguration) configuration->setSessionConfiguration(*sessionConfiguration);
        configuration->addUserAgentProductToken("identity-pool");
        CLDServiceManager::defaultServiceManager().setDefaultServiceConfiguration(configuration);
        CLDLog(CLDLogLevelInfo, "The default Persona credentials provider and service configuration were successfully initialized.");
        initialized = true;
    });
    return initialized;
}
