// Temporary credentials from the local identity and token services, used to
// sign storage uploads that the local storage service checks; the keychain
// items that carry them across provider objects; coalesced refreshes; and
// the services' errors as the clients report them.

#include "CLDCore/Authentication/CLDPersonaCredentialsProvider.h"
#include "CLDCore/Authentication/CLDWebIdentityCredentialsProvider.h"
#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "ProvidersFixture.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/DispatchSemaphore.h"

#include <atomic>
#include <functional>
#include <set>
#include <thread>

using platform::Value;
using providers_test::kPool;

namespace {

// Each test drives real provider objects against the local services and then reads the services'
// request log, so a count tells a network call from an answer out of memory or the keychain. The
// tests compare most counts with fixed numbers such as 1 or 2, which only works when the log
// starts empty for each test.
class CredentialsProviders : public providers_test::ProvidersFixture {
protected:
    // Counts the logged requests of one operation. A retried call counts again, so this is the
    // number of sends, not of logical calls.
    size_t calls(const std::string& operation) { return entries(operation).count(); }
};

// Provider id and role are fixed here, so the token is what sets two of these providers apart in
// the keychain. Tests that need a provider without stored keys pass a token of their own.
std::shared_ptr<CLDWebIdentityCredentialsProvider> webIdentity(const std::optional<platform::URLSessionConfiguration>& session,
                                                               const std::string& token = "web-kid-7") {
    return std::make_shared<CLDWebIdentityCredentialsProvider>(CLDRegionUSEast1, "login.example", "arn:cld:iam::1:role/uploader",
                                                               "walkie", token, session);
}

} // namespace

// Follows one token from exchange to signed upload, then shows that a second provider needs no
// exchange. putWith returns the upload's error, so EXPECT_FALSE on it means the upload succeeded.
TEST_F(CredentialsProviders, AWebIdentityTokenBecomesCredentialsThatSignAnUpload) {
    auto provider = webIdentity(session());
    EXPECT_FALSE(provider->accessKey());
    // The driver refreshes a provider without keys before the first send.
    EXPECT_FALSE(putWith(provider, "web.wav"));
    // One exchange, caused by the upload itself: the test never calls refresh().
    EXPECT_EQ(calls("AssumeRoleWithWebIdentity"), 1u);
    // The exchange goes out unsigned because the client has no keys yet; the web identity token is
    // its proof. The upload that follows is signed with the keys it brought.
    EXPECT_EQ(lastEntry("AssumeRoleWithWebIdentity")["signature"], Value("anonymous"));
    EXPECT_EQ(lastEntry("PutObject")["signature"], Value("ok"));
    ASSERT_TRUE(provider->accessKey() && provider->sessionKey() && provider->expiration());
    // The credentials last an hour, so 3000 s leaves ten minutes of slack for a slow run. It is
    // also far above the driver's 600 s margin, so the uploads below cause no further refresh.
    EXPECT_GT(provider->expiration()->timeIntervalSinceNow(), 3000);

    // Another provider for the same provider id, token and role starts from the keychain.
    auto again = webIdentity(session());
    // Read before this provider has sent anything, so the values can only come from what the first
    // one stored.
    EXPECT_EQ(again->accessKey(), provider->accessKey());
    EXPECT_EQ(again->sessionKey(), provider->sessionKey());
    // The date has been through its stored form, so it is compared within a microsecond rather
    // than for equality.
    EXPECT_NEAR(again->expiration()->timeIntervalSince1970(), provider->expiration()->timeIntervalSince1970(), 1e-6);
    EXPECT_FALSE(putWith(again, "web-again.wav"));
    // Still the first exchange: the stored keys were enough to sign the second upload.
    EXPECT_EQ(calls("AssumeRoleWithWebIdentity"), 1u);
}

TEST_F(CredentialsProviders, ARefusedWebIdentityTokenClearsTheCredentialsAndMapsToItsCode) {
    // The tokens these tests expect to be accepted start with "web-"; this one does not, and the
    // service refuses it.
    auto provider = webIdentity(session(), "stolen-token");
    const CLDTaskPtr task = storage_test::wait(provider->refresh());
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->domain(), CLDSTSErrorDomain);
    EXPECT_EQ(task->error()->code(), CLDSTSErrorInvalidIdentityToken);
    // The service's own code string stays in the user info beside the mapped number, so a caller
    // can still read a code that has no number of its own.
    EXPECT_EQ(task->error()->userInfoValue("Code"), Value("InvalidIdentityToken"));
    EXPECT_FALSE(provider->accessKey());
    // Checks the whole store and not just the access key, so a partly written set of credentials
    // would show up too.
    EXPECT_TRUE(provider->keychain()->allKeys().empty());
}

// Walks one pool through its three states: nothing stored, everything stored, and cleared. GetId
// finds the identity and GetCredentialsForIdentity turns it into keys, so the two counts show
// which of the steps was answered from the keychain.
TEST_F(CredentialsProviders, AnUnauthenticatedIdentityIsCachedAndItsCredentialsSignAnUpload) {
    auto provider = CLDPersonaCredentialsProvider::credentialsWithRegionType(CLDRegionUSEast1, kPool, {}, {}, session());
    EXPECT_TRUE(provider->useEnhancedFlow());
    EXPECT_FALSE(putWith(provider, "unauth.wav"));
    EXPECT_EQ(calls("GetId"), 1u);
    EXPECT_EQ(calls("GetCredentialsForIdentity"), 1u);
    EXPECT_EQ(lastEntry("PutObject")["signature"], Value("ok"));
    const auto identity = provider->identityId();
    ASSERT_TRUE(identity);

    // Opens the pool's keychain service directly, apart from the provider, so the checks below see
    // what was really stored and not the provider's memory.
    auto store = CLDUICKeyChainStore::keyChainStoreWithService(CLDPersonaCredentialsProvider::keychainServiceForPool(kPool));
    EXPECT_EQ(store->stringForKey("identityId"), identity);
    EXPECT_EQ(store->stringForKey("accessKey"), provider->accessKey());

    // A new provider of the pool reuses the identity and the credentials.
    auto again = CLDPersonaCredentialsProvider::credentialsWithRegionType(CLDRegionUSEast1, kPool, {}, {}, session());
    // Checked before the upload: the identity provider inside has picked up the stored id without
    // a request.
    EXPECT_EQ(again->identityProvider()->identityId(), identity);
    EXPECT_FALSE(putWith(again, "unauth-again.wav"));
    EXPECT_EQ(calls("GetId"), 1u);
    EXPECT_EQ(calls("GetCredentialsForIdentity"), 1u);

    // Clearing the keychain drops the identity with the credentials, in memory and stored,
    // and the next upload starts from a new identity.
    again->clearKeychain();
    // The id is held by the credentials provider and by its identity provider. Both are asked,
    // since one that kept the old id would bring it back on the next refresh.
    EXPECT_FALSE(again->identityId());
    EXPECT_FALSE(again->identityProvider()->identityId());
    EXPECT_FALSE(again->accessKey());
    for (const char* item : {"identityId", "accessKey", "secretKey", "sessionKey", "expiration"})
        EXPECT_FALSE(store->stringForKey(item)) << item;
    EXPECT_FALSE(putWith(again, "unauth-cleared.wav"));
    // The second GetId proves that the cleared identity was not reused from any copy.
    EXPECT_EQ(calls("GetId"), 2u);
}

TEST_F(CredentialsProviders, LoginsGiveTheirOwnIdentityAndNewLoginsDropOnlyTheCredentials) {
    // The login is keyed by the enum's number here; the provider turns it into the login's name,
    // which is the key read back below.
    const Value logins = Value::makeDictionary({{static_cast<int>(CLDPersonaLoginProviderKeyPortal), "valid-portal-token"}});
    auto provider = CLDPersonaCredentialsProvider::credentialsWithRegionType(CLDRegionUSEast1, kPool, {}, logins, session());
    EXPECT_TRUE(provider->identityProvider()->isAuthenticated());
    EXPECT_EQ(provider->logins()[CLDPersonaLoginProviderKeyName(CLDPersonaLoginProviderKeyPortal)], Value("valid-portal-token"));
    EXPECT_FALSE(putWith(provider, "auth.wav"));
    const auto identity = provider->identityId();
    ASSERT_TRUE(identity);

    // Even an equal set of logins drops the keys, because they were issued for the logins of their
    // time. The identity stays, so the next upload asks for credentials a second time but not for
    // an id: GetId stays at 1 while GetCredentialsForIdentity goes to 2.
    provider->setLogins(logins);
    EXPECT_FALSE(provider->accessKey());
    EXPECT_EQ(provider->identityId(), identity);
    EXPECT_FALSE(putWith(provider, "auth-again.wav"));
    EXPECT_EQ(calls("GetId"), 1u);
    EXPECT_EQ(calls("GetCredentialsForIdentity"), 2u);
}

// Here the identity provider gets an OpenID token and the token service exchanges it for the
// role's credentials, instead of the identity service issuing them in one step. Passing role names
// with the pool selects this path, as useEnhancedFlow() being false shows.
TEST_F(CredentialsProviders, TheClassicFlowAssumesTheRoleWithAnOpenIdToken) {
    auto provider = CLDPersonaCredentialsProvider::credentialsWithRegionType(CLDRegionUSEast1, std::nullopt, std::nullopt, kPool,
                                                                             "arn:cld:iam::1:role/unauth", "arn:cld:iam::1:role/auth",
                                                                             Value(), session());
    EXPECT_FALSE(provider->useEnhancedFlow());
    EXPECT_FALSE(putWith(provider, "classic.wav"));
    EXPECT_EQ(calls("GetOpenIdToken"), 1u);
    EXPECT_EQ(calls("AssumeRoleWithWebIdentity"), 1u);
    // The OpenID token is kept on the identity provider after the exchange has used it.
    EXPECT_TRUE(provider->identityProvider()->token());

    // Authenticated without a role for authenticated users: refused without
    // asking the token service.
    auto noRole = CLDPersonaCredentialsProvider::credentialsWithRegionType(
        CLDRegionUSEast1, std::nullopt, std::nullopt, kPool, "arn:cld:iam::1:role/unauth", std::nullopt,
        Value::makeDictionary({{"login.example", "valid-x"}}), session());
    // Called directly, not through an upload, so the error checked is the provider's own and not
    // one passed on by the storage client.
    const CLDTaskPtr refused = storage_test::wait(noRole->refresh());
    ASSERT_TRUE(refused->error());
    EXPECT_EQ(refused->error()->domain(), CLDPersonaCredentialsProviderErrorDomain);
    EXPECT_EQ(refused->error()->code(), CLDPersonaCredentialsProviderInvalidConfiguration);
    // Unchanged from the first half of the test: the missing role was noticed before any exchange
    // was sent.
    EXPECT_EQ(calls("AssumeRoleWithWebIdentity"), 1u);
}

TEST_F(CredentialsProviders, TenConcurrentCallersOfAnExpiringProviderShareOneRefresh) {
    auto provider = CLDPersonaCredentialsProvider::credentialsWithRegionType(CLDRegionUSEast1, kPool, {}, {}, session());
    // Gets valid credentials first, so that what follows tests the renewal of keys that still
    // exist and not the first fetch.
    ASSERT_FALSE(storage_test::wait(provider->refresh())->error());
    ASSERT_EQ(calls("GetCredentialsForIdentity"), 1u);
    const auto firstKey = provider->accessKey();

    // On the virtual clock the credentials come within the driver's 600 s
    // margin of their expiry (an hour after issue).
    platform::Clock::useVirtual(platform::Clock::unixNow());
    // Puts the real clock back when the test leaves, also when an ASSERT returns early. The clock
    // is shared by the whole process, and a virtual one left behind would stand still for later
    // tests.
    struct Real {
        ~Real() { platform::Clock::useReal(); }
    } real;
    // The step is in nanoseconds. 3200 s into a lifetime of 3600 s leaves 400 s, which is less
    // than the 600 s margin, so the keys need renewal although they have not yet expired.
    platform::Clock::advance(int64_t(3200) * 1'000'000'000);
    // Moves the server by the same 3200 s. Otherwise the two clocks would disagree by almost an
    // hour and the signatures would be judged by their skew.
    server().setClockOffset(3200);
    // Holds the one refresh open for half a second so that the ten callers overlap it. Without the
    // delay a fast refresh could finish before the later callers arrive, and the test would not
    // exercise sharing.
    server().addFault(R"({"operation": "GetCredentialsForIdentity", "action": "delay", "seconds": 0.5, "count": 1})");

    storage_test::StorageClient client(server(), storage_test::Tamper::None, provider);
    std::vector<std::thread> callers;
    // Sized before the threads start: each thread writes only its own slot, so the vector never
    // reallocates and needs no lock.
    std::vector<CLDTaskPtr> tasks(10);
    for (size_t i = 0; i < tasks.size(); ++i)
        callers.emplace_back([&, i] { tasks[i] = client.send(client.putObject("many-" + std::to_string(i) + ".wav", storage_test::patternBytes(100))); });
    // The joins come before any slot is read; they make the threads' writes visible here.
    for (auto& caller : callers) caller.join();
    for (const auto& task : tasks) EXPECT_FALSE(task->error()) << task->error()->description();
    // One call from the setup and one shared by all ten callers. The provider's own refresh count
    // must agree with the server's log.
    EXPECT_EQ(calls("GetCredentialsForIdentity"), 2u);
    EXPECT_EQ(provider->refreshCount(), 2u);
    EXPECT_NE(provider->accessKey(), firstKey);
    // Sharing the refresh must not merge the uploads: each caller's request is still sent.
    EXPECT_EQ(entries("PutObject").count(), 10u);
}

// Credentials that arrive already expired are a failed refresh: the request
// fails with that error and is never sent, whichever service issued them.
TEST_F(CredentialsProviders, CredentialsIssuedAlreadyExpiredFailTheRefreshAndNothingIsSent) {
    // The client's clock stands still, 100 s ahead of the service's (within
    // the allowed skew): credentials expiring a second after the client's
    // "now" are still good at the service for as long as the test runs.
    const int64_t now = int64_t(platform::Clock::unixNow()) + 100;
    platform::Clock::useVirtual(double(now));
    // Restores the real clock on every way out, including the ASSERT inside the loops.
    struct Real {
        ~Real() { platform::Clock::useReal(); }
    } real;
    // The expiry is given relative to the frozen "now". The middle row fixes the boundary:
    // credentials expiring exactly at "now" already count as expired.
    struct Row {
        const char* name;
        int64_t expiresAfterNow;
        bool usable;
    };
    const Row rows[] = {{"a second before now", -1, false}, {"at now", 0, false}, {"a second after now", 1, true}};
    // Couples each service's operation, whose calls are counted, with a factory for the provider
    // that uses it, so both go through the same rows.
    struct Issuer {
        const char* name;
        const char* operation;
        std::function<std::shared_ptr<CLDCredentialsProvider>(const std::string&)> make;
    };
    const Issuer issuers[] = {
        {"token service", "AssumeRoleWithWebIdentity", [this](const std::string& row) { return webIdentity(session(), "web-" + row); }},
        {"identity service", "GetCredentialsForIdentity",
         [this](const std::string&) { return CLDPersonaCredentialsProvider::credentialsWithRegionType(CLDRegionUSEast1, kPool, {}, {}, session()); }},
    };
    for (const Issuer& issuer : issuers) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(issuer.name) + ", " + row.name);
            // An absolute time in whole seconds, which is why "now" was cut to an integer: with
            // now at 5000 the rows ask for 4999, 5000 and 5001.
            server().setCredentialsExpiry(now + row.expiresAfterNow);
            // The log grows across rows, so the count is taken before the upload and compared as a
            // difference.
            const size_t refreshes = calls(issuer.operation);
            // Unique for each issuer and row, so this row's upload can be found in the shared log.
            // The token service's provider also builds its token from it and so finds no keys
            // stored by another row.
            const std::string key = std::string(issuer.operation) + "-" + std::to_string(row.expiresAfterNow) + ".wav";
            const auto provider = issuer.make(key);
            const auto error = putWith(provider, key);
            // Counts only the uploads of this row's key; the comparison adds 1 for a match and 0
            // otherwise.
            size_t puts = 0;
            const Value all = entries("PutObject");
            for (size_t i = 0; i < all.count(); ++i) puts += all.at(i)["key"].stringOr() == key;
            // Holds for the usable row too. Its keys have one second left, well inside the 600 s
            // renewal margin, yet they are used as they are instead of being renewed over and
            // over.
            EXPECT_EQ(calls(issuer.operation), refreshes + 1) << "one refresh, never repeated";
            if (row.usable) {
                EXPECT_FALSE(error) << error->description();
                EXPECT_EQ(puts, 1u);
                EXPECT_TRUE(provider->accessKey());
            } else {
                // Must stop the test when there is no error, since the next lines dereference it.
                ASSERT_TRUE(error);
                EXPECT_EQ(error->domain(), CLDIssuedCredentialsErrorDomain);
                EXPECT_EQ(error->code(), CLDIssuedCredentialsExpired);
                EXPECT_EQ(puts, 0u) << "nothing is signed with expired keys";
                EXPECT_FALSE(provider->accessKey()) << "expired keys are not kept";
            }
        }
    }
    // Lifts the forced expiry, so the service goes back to choosing its own.
    server().setCredentialsExpiry(std::nullopt);
}

// Issued credentials lacking any of their three items, or holding only
// blanks in one, are a failed refresh: nothing is signed with keys every
// request would send in vain.
TEST_F(CredentialsProviders, IssuedCredentialsLackingAnItemFailTheRefreshAndNothingIsSent) {
    // The secret's name is part of the row because the two services spell it differently in their
    // answers: SecretAccessKey from one and SecretKey from the other.
    struct Issuer {
        const char* name;
        const char* operation;
        const char* secretMember;
        std::function<std::shared_ptr<CLDCredentialsProvider>(const std::string&)> make;
    };
    const Issuer issuers[] = {
        {"token service", "AssumeRoleWithWebIdentity", "SecretAccessKey",
         [this](const std::string& key) { return webIdentity(session(), "web-" + key); }},
        {"identity service", "GetCredentialsForIdentity", "SecretKey",
         [this](const std::string&) { return CLDPersonaCredentialsProvider::credentialsWithRegionType(CLDRegionUSEast1, kPool, {}, {}, session()); }},
    };
    for (const Issuer& issuer : issuers) {
        struct Change {
            std::string member; // empty: the credentials as issued
            const char* action;
            const char* value;
        };
        // The unchanged row comes last on purpose. Whole credentials are stored for the pool, and
        // a later identity service row would start from them without asking the service. In " \\t
        // " the backslash reaches the fault's JSON as an escape, which the server reads as a tab.
        const Change changes[] = {
            {"SessionToken", "omit-credential", ""},
            {"AccessKeyId", "omit-credential", ""},
            {issuer.secretMember, "omit-credential", ""},
            {"SessionToken", "blank-credential", "   "},
            {"SessionToken", "blank-credential", " \\t "},
            {"AccessKeyId", "blank-credential", " "},
            {"", "", ""},
        };
        // Numbers the rows so that keys stay distinct when a member repeats: SessionToken is
        // changed three times, giving keys such as "AssumeRoleWithWebIdentity-1-SessionToken.wav".
        int row = 0;
        for (const Change& change : changes) {
            const std::string& member = change.member;
            SCOPED_TRACE(std::string(issuer.name) + ", " + change.action + " " + (member.empty() ? "nothing" : member));
            // The fault spoils a single answer. If the client asked again it would get whole
            // credentials and the upload would succeed, so the expected error also shows that an
            // incomplete answer is not retried.
            if (!member.empty())
                server().addFault(R"({"operation": ")" + std::string(issuer.operation) + R"(", "action": ")" + change.action +
                                  R"(", "member": ")" + member + R"(", "value": ")" + change.value + R"(", "count": 1})");
            const std::string key =
                std::string(issuer.operation) + "-" + std::to_string(++row) + "-" + (member.empty() ? "whole" : member) + ".wav";
            const auto provider = issuer.make(key);
            const auto error = putWith(provider, key);
            // Looks for this row's key only, since uploads of earlier rows may be in the log as
            // well.
            size_t puts = 0;
            const Value all = entries("PutObject");
            for (size_t i = 0; i < all.count(); ++i) puts += all.at(i)["key"].stringOr() == key;
            // The control row: the same steps without a fault must succeed, so the failures above
            // come from the changed member and not from the setup.
            if (member.empty()) {
                EXPECT_FALSE(error) << error->description();
                EXPECT_EQ(puts, 1u);
            } else {
                ASSERT_TRUE(error);
                EXPECT_EQ(error->domain(), CLDIssuedCredentialsErrorDomain);
                EXPECT_EQ(error->code(), CLDIssuedCredentialsIncomplete);
                EXPECT_EQ(puts, 0u) << "nothing is signed with incomplete credentials";
                EXPECT_FALSE(provider->accessKey()) << "incomplete credentials are not kept";
            }
        }
    }
}

TEST_F(CredentialsProviders, AFailedSharedRefreshReachesEveryCallerAtOnce) {
    auto provider = CLDPersonaCredentialsProvider::credentialsWithRegionType(CLDRegionUSEast1, "us-east-1:unknown-pool", {}, {}, session());
    // Keeps GetId unanswered for 0.3 s, long enough for all five refresh() calls below to join the
    // first one.
    server().addFault(R"({"operation": "GetId", "action": "delay", "seconds": 0.3, "count": 1})");
    std::vector<CLDTaskPtr> tasks;
    // None of these calls waits for its result, so a single thread can pile up five callers.
    for (int i = 0; i < 5; ++i) tasks.push_back(provider->refresh());
    for (const auto& task : tasks) {
        storage_test::wait(task);
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain(), CLDPersonaIdentityErrorDomain);
        EXPECT_EQ(task->error()->code(), CLDPersonaIdentityErrorResourceNotFound);
    }
    // Five callers and one request: the failure was shared and not looked up again for each of
    // them.
    EXPECT_EQ(calls("GetId"), 1u);
}

// The provider is given an id the service no longer knows. The credentials call fails, the id is
// dropped, GetId finds a new one and the credentials call is made again, hence two credentials
// calls around one GetId.
TEST_F(CredentialsProviders, AStaleIdentityIsResetAndTheCallRetriedOnce) {
    auto provider = CLDPersonaCredentialsProvider::credentialsWithRegionType(CLDRegionUSEast1, kPool, std::string("us-east-1:gone"), {},
                                                                             session());
    const CLDTaskPtr task = storage_test::wait(provider->refresh());
    ASSERT_FALSE(task->error()) << task->error()->description();
    EXPECT_NE(provider->identityId(), std::optional<std::string>("us-east-1:gone"));
    EXPECT_EQ(calls("GetCredentialsForIdentity"), 2u);
    EXPECT_EQ(calls("GetId"), 1u);
}

// Makes the services answer with chosen error codes and checks the domain and number the client
// reports. Signature and request time errors map to the general domain for both services; a code
// without a mapping, such as SomethingNew or Throttling, becomes the service's own Unknown.
TEST_F(CredentialsProviders, ServiceErrorsMapToTheirCodes) {
    struct Case {
        const char* operation;
        const char* code;
        int status;
        const char* domain;
        int64_t expected;
    };
    const Case cases[] = {
        {"GetCredentialsForIdentity", "NotAuthorizedException", 403, CLDPersonaIdentityErrorDomain, CLDPersonaIdentityErrorNotAuthorized},
        {"GetCredentialsForIdentity", "TooManyRequestsException", 429, CLDPersonaIdentityErrorDomain, CLDPersonaIdentityErrorTooManyRequests},
        {"GetCredentialsForIdentity", "SomethingNew", 400, CLDPersonaIdentityErrorDomain, CLDPersonaIdentityErrorUnknown},
        {"GetCredentialsForIdentity", "InvalidSignatureException", 400, CLDGeneralErrorDomain, CLDGeneralErrorInvalidSignatureException},
        {"AssumeRoleWithWebIdentity", "MalformedPolicyDocument", 400, CLDSTSErrorDomain, CLDSTSErrorMalformedPolicyDocument},
        {"AssumeRoleWithWebIdentity", "ExpiredTokenException", 400, CLDSTSErrorDomain, CLDSTSErrorExpiredToken},
        {"AssumeRoleWithWebIdentity", "Throttling", 400, CLDSTSErrorDomain, CLDSTSErrorUnknown},
        {"AssumeRoleWithWebIdentity", "RequestExpired", 400, CLDGeneralErrorDomain, CLDGeneralErrorRequestExpired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Several cases fault the same operation with a count of ten, so leftovers of one case
        // could answer the next without this.
        server().reset();
        // Ten answers outlast the client's retries, so the last one is still the chosen error.
        // With a single faulty answer, a retried code would end in success.
        server().addFault(std::string(R"({"action": "service-error", "count": 10, "operation": ")") + c.operation + R"(", "code": ")" +
                          c.code + R"(", "status": )" + std::to_string(c.status) + "}");
        CLDTaskPtr task;
        if (std::string(c.operation) == "AssumeRoleWithWebIdentity") {
            task = storage_test::wait(webIdentity(session())->refresh());
        } else {
            auto provider = CLDPersonaCredentialsProvider::credentialsWithRegionType(CLDRegionUSEast1, kPool, {}, {}, session());
            task = storage_test::wait(provider->refresh());
            // The refresh gets an identity id before the credentials call fails, and the next
            // provider of the pool would load it from the keychain. Clearing lets each case start
            // without one.
            provider->clearKeychain();
        }
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain(), c.domain);
        EXPECT_EQ(task->error()->code(), c.expected);
    }
}

// The two halves contrast signed and unsigned clients. GetSessionToken is signed with static keys
// and accepted; AssumeRole without a signature is refused, unlike AssumeRoleWithWebIdentity, whose
// token stands in for one.
TEST_F(CredentialsProviders, SignedTokenServiceCallsAndUnsignedRefusals) {
    auto configuration = CLDServiceConfiguration::configurationWithRegion(
        CLDRegionUSEast1, CLDStaticCredentialsProvider::credentialsWithAccessKey(storage_test::StorageServer::kAccessKey,
                                                                                  storage_test::StorageServer::kSecretKey));
    configuration->setSessionConfiguration(server().sessionConfiguration());
    CLDSTS signedClient(configuration);
    auto request = std::make_shared<CLDSTSGetSessionTokenRequest>();
    request->durationSeconds = 900;
    const CLDTaskPtr task = storage_test::wait(signedClient.getSessionToken(request));
    ASSERT_FALSE(task->error()) << task->error()->description();
    auto response = task->result().as<CLDSTSGetSessionTokenResponse>();
    ASSERT_TRUE(response && response->credentials);
    // The answer's expiry must arrive as a date and not as the text or number it was sent as.
    EXPECT_TRUE(response->credentials->expiration.isDate());
    EXPECT_EQ(lastEntry("GetSessionToken")["signature"], Value("ok"));

    CLDSTS unsignedClient(cld_unsignedConfiguration(CLDRegionUSEast1, server().sessionConfiguration()));
    auto assume = std::make_shared<CLDSTSAssumeRoleRequest>();
    assume->roleArn = "arn:cld:iam::1:role/uploader";
    assume->roleSessionName = "walkie";
    const CLDTaskPtr refused = storage_test::wait(unsignedClient.assumeRole(assume));
    ASSERT_TRUE(refused->error());
    EXPECT_EQ(refused->error()->domain(), CLDSTSErrorDomain);
    EXPECT_EQ(refused->error()->code(), CLDSTSErrorMissingAuthenticationToken);
}

TEST_F(CredentialsProviders, NoSecretReachesTheLog) {
    // Log lines can arrive from the client's own threads, so the sink appends under a lock.
    std::mutex mutex;
    std::string logged;
    // The sink refers to locals of this test, so it must be removed before they go out of scope.
    platform::Log::setSink([&](const std::string& line) {
        std::lock_guard lock(mutex);
        logged += line + "\n";
    });
    // The most talkative level, so that as many messages as possible are searched.
    CLDLogger::defaultLogger()->setLogLevel(CLDLogLevelVerbose);
    auto provider = CLDPersonaCredentialsProvider::credentialsWithRegionType(
        CLDRegionUSEast1, kPool, {}, Value::makeDictionary({{"login.example", "valid-secret-login"}}), session());
    // The outcomes are kept and checked later. An ASSERT here could leave the test with the sink
    // and the verbose level still in place.
    const bool stored = !putWith(provider, "quiet.wav");
    auto web = webIdentity(session(), "web-secret-web-token");
    const bool assumed = !storage_test::wait(web->refresh())->error();
    CLDLogger::defaultLogger()->setLogLevel(CLDLogLevelError);
    platform::Log::setSink(nullptr);
    EXPECT_TRUE(stored);
    EXPECT_TRUE(assumed);
    ASSERT_TRUE(provider->secretKey() && provider->sessionKey() && web->secretKey() && web->sessionKey());
    // An empty log would pass every search below without proving anything.
    EXPECT_FALSE(logged.empty());
    // Covers both directions: the secret and session keys the services issued, and the login and
    // web tokens the client sent.
    for (const auto& secret : {*provider->secretKey(), *provider->sessionKey(), *web->secretKey(), *web->sessionKey(),
                               std::string("valid-secret-login"), std::string("web-secret-web-token")})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
}

TEST(ServiceRetryHandlers, AuthenticationErrorsRefreshAndSignatureTimeCorrectsTheClock) {
    // The retries value is the number of attempts already repeated. Both handlers are built with a
    // limit of 3, so 0 and 1 leave room and 3 is refused even for an error that would otherwise be
    // retried.
    struct Case {
        const char* name;
        bool sts;
        const char* domain;
        int64_t code;
        uint32_t retries;
        CLDRetryType expected;
    };
    // Errors about the client's keys ask for new credentials. An expired token does not, and a
    // signature mismatch points to the clock instead. A missing resource would fail the same way
    // again, so it is not retried.
    const Case cases[] = {
        {"token service, invalid client token", true, CLDSTSErrorDomain, CLDSTSErrorInvalidClientTokenId, 0, CLDRetryTypeShouldRefreshCredentialsAndRetry},
        {"token service, at the limit", true, CLDSTSErrorDomain, CLDSTSErrorInvalidClientTokenId, 3, CLDRetryTypeShouldNotRetry},
        {"token service, expired token", true, CLDSTSErrorDomain, CLDSTSErrorExpiredToken, 0, CLDRetryTypeShouldNotRetry},
        {"token service, signature", true, CLDGeneralErrorDomain, CLDGeneralErrorSignatureDoesNotMatch, 1, CLDRetryTypeShouldCorrectClockSkewAndRetry},
        {"identity, missing token", false, CLDPersonaIdentityErrorDomain, CLDPersonaIdentityErrorMissingAuthenticationToken, 0,
         CLDRetryTypeShouldRefreshCredentialsAndRetry},
        {"identity, at the limit", false, CLDPersonaIdentityErrorDomain, CLDPersonaIdentityErrorIncompleteSignature, 3, CLDRetryTypeShouldNotRetry},
        {"identity, not found", false, CLDPersonaIdentityErrorDomain, CLDPersonaIdentityErrorResourceNotFound, 0, CLDRetryTypeShouldNotRetry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<CLDURLRequestRetryHandler> handler;
        if (c.sts) handler = std::make_shared<CLDSTSRequestRetryHandler>(3);
        else handler = std::make_shared<CLDPersonaIdentityRequestRetryHandler>(3);
        // The base policy's one clock-skew retry is spent already.
        handler->setIsClockSkewRetried(true);
        const auto response = std::make_shared<platform::HTTPURLResponse>("https://x.cloud.test/", 400, platform::HTTPHeaders());
        EXPECT_EQ(handler->shouldRetry(c.retries, response, Value(), platform::Error::make(c.domain, c.code)), c.expected);
    }
}

// Works on registries shared by the whole process, so the order matters: the checks that default
// clients throw must come before initializeIfNeeded sets the default configuration further down.
TEST(ServiceClientRegistry, DefaultClientsNeedTheDefaultConfigurationAndKeysNameClients) {
    EXPECT_THROW(CLDSTS::defaultSTS(), platform::Exception);
    EXPECT_THROW(CLDPersonaIdentity::defaultPersonaIdentity(), platform::Exception);

    auto configuration = cld_unsignedConfiguration(CLDRegionUSEast1, std::nullopt);
    EXPECT_FALSE(CLDSTS::STSForKey("uploads"));
    CLDSTS::registerSTSWithConfiguration(configuration, "uploads");
    // Holding the first client keeps its memory in use, so the comparison after registering again
    // cannot be fooled by a new client at the same address.
    const auto first = CLDSTS::STSForKey("uploads");
    ASSERT_TRUE(first);
    // Registering a key that is already taken replaces the client instead of keeping the old one.
    CLDSTS::registerSTSWithConfiguration(configuration, "uploads");
    EXPECT_NE(CLDSTS::STSForKey("uploads"), first);
    CLDSTS::removeSTSForKey("uploads");
    EXPECT_FALSE(CLDSTS::STSForKey("uploads"));

    EXPECT_FALSE(CLDPersonaIdentity::PersonaIdentityForKey("uploads"));
    CLDPersonaIdentity::registerPersonaIdentityWithConfiguration(configuration, "uploads");
    const auto identity = CLDPersonaIdentity::PersonaIdentityForKey("uploads");
    ASSERT_TRUE(identity);
    EXPECT_EQ(CLDPersonaIdentity::PersonaIdentityForKey("uploads"), identity);
    // Keys are compared with case, so "Uploads" does not find the client of "uploads".
    EXPECT_FALSE(CLDPersonaIdentity::PersonaIdentityForKey("Uploads"));
    CLDPersonaIdentity::registerPersonaIdentityWithConfiguration(configuration, "uploads");
    EXPECT_NE(CLDPersonaIdentity::PersonaIdentityForKey("uploads"), identity);
    CLDPersonaIdentity::removePersonaIdentityForKey("uploads");
    EXPECT_FALSE(CLDPersonaIdentity::PersonaIdentityForKey("uploads"));

    // The first call sets the default configuration and says so; the second finds it set and
    // reports that it did nothing.
    EXPECT_TRUE(CLDPersonaCredentialsProvider::initializeIfNeeded(CLDRegionUSEast1, CLDRegionUSEast1, kPool));
    EXPECT_FALSE(CLDPersonaCredentialsProvider::initializeIfNeeded(CLDRegionUSEast1, CLDRegionUSEast1, kPool));
    // With the defaults in place the calls that threw at the start now succeed, and repeated calls
    // return the same client.
    const auto defaultSTS = CLDSTS::defaultSTS();
    EXPECT_EQ(CLDSTS::defaultSTS(), defaultSTS);
    EXPECT_EQ(CLDPersonaIdentity::defaultPersonaIdentity(), CLDPersonaIdentity::defaultPersonaIdentity());
    // The default clients carry the marker of this setup in their user agent and get their keys
    // from a provider for the pool. The leading space shows it was added as a word of its own.
    EXPECT_NE(defaultSTS->configuration()->userAgent().find(" identity-pool"), std::string::npos);
    EXPECT_TRUE(std::dynamic_pointer_cast<CLDPersonaCredentialsProvider>(defaultSTS->configuration()->credentialsProvider()));
}

TEST(CoalescedTask, CallersShareOneRunAndItsOutcomeEvenAfterTheOwnerIsGone) {
    // Completed by hand, so the first run is certain to be still open when the second caller
    // arrives, without any timing.
    auto pending = CLDTaskCompletionSource::taskCompletionSource();
    auto coalesced = std::make_unique<CLDCoalescedTask>();
    int started = 0;
    const CLDTaskPtr first = coalesced->run([&] { ++started; return pending->task(); });
    // The second block is never executed: the caller gets the first one's task, the same object,
    // and the counter stays at 1.
    const CLDTaskPtr second = coalesced->run([&] { ++started; return pending->task(); });
    EXPECT_EQ(first, second);
    EXPECT_EQ(started, 1);
    // The owner goes away while the run is open. Finishing it afterwards must still reach the
    // callers and must not touch the destroyed object.
    coalesced.reset();
    pending->setError(platform::Error::make("test.refresh", 7));
    ASSERT_TRUE(first->error());
    EXPECT_EQ(first->error()->code(), 7);

    // These runs finish before run() returns, so nothing is left to share and the next call starts
    // afresh: results 1 and 2, two runs started. A finished result is not cached.
    CLDCoalescedTask again;
    EXPECT_EQ(again.run([] { return CLDTask::taskWithResult(1); })->result(), Value(1));
    EXPECT_EQ(again.run([] { return CLDTask::taskWithResult(2); })->result(), Value(2));
    EXPECT_EQ(again.runsStarted(), 2u);
    // A block that throws does not throw out of run(); its exception ends up on the returned task,
    // where callers look for failures anyway.
    EXPECT_TRUE(again.run([]() -> CLDTaskPtr { throw std::runtime_error("no"); })->exception());
}

TEST_F(CredentialsProviders, AnExpiryWrittenByOneProviderIsReadByTheNextToTheMicrosecond) {
    // Six decimals on a time of this size are close to what a double can hold: neighbouring values
    // lie about 0.00000024 s apart, so the tolerance of 1e-6 below allows roughly four such steps.
    const auto expiry = platform::Date::fromUnixTime(1893456000.123456);
    // This provider is a temporary and is gone at the end of the statement, so the next one can
    // learn the expiry only from the keychain.
    webIdentity(session())->setExpiration(expiry);
    auto later = webIdentity(session());
    ASSERT_TRUE(later->expiration());
    EXPECT_NEAR(later->expiration()->timeIntervalSince1970(), expiry.timeIntervalSince1970(), 1e-6);
    later->setAccessKey(std::nullopt);
    EXPECT_FALSE(webIdentity(session())->accessKey());
}

// The classic counterpart of the stale identity test, run on the identity provider alone: the
// token call fails for the unknown id, GetId finds a new one, and the token is asked for again.
TEST_F(CredentialsProviders, AStaleIdentityOfTheClassicFlowIsResetAndItsTokenAskedOnceMore) {
    auto identity = std::make_shared<CLDBasicPersonaIdentityProvider>(CLDRegionUSEast1, std::string("us-east-1:gone"), std::nullopt, kPool,
                                                                      Value(), session());
    std::mutex mutex;
    std::vector<Value> changes;
    // The notice is posted from another thread and may come after refresh() has finished, so the
    // test waits for a signal instead of looking at once.
    auto noticed = std::make_shared<platform::DispatchSemaphore>(0);
    // Registered for this identity object, so changes announced by other providers are not
    // counted.
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        CLDPersonaIdentityIdChangedNotification, identity, [&](const platform::Notification& notification) {
            std::lock_guard lock(mutex);
            changes.push_back(notification.userInfo);
            noticed->signal();
        });
    const CLDTaskPtr task = storage_test::wait(identity->refresh());
    ASSERT_FALSE(task->error()) << task->error()->description();
    EXPECT_NE(identity->identityId(), std::optional<std::string>("us-east-1:gone"));
    EXPECT_TRUE(identity->token());
    EXPECT_EQ(calls("GetOpenIdToken"), 2u);
    EXPECT_EQ(calls("GetId"), 1u);
    // Twenty seconds is only an upper limit; the wait ends with the signal.
    ASSERT_TRUE(noticed->wait(platform::deadlineAfter(20)));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    std::lock_guard lock(mutex);
    ASSERT_EQ(changes.size(), 1u);
    // One notice and no previous id: the stale id was cleared before the new one was set, and
    // clearing posts nothing.
    EXPECT_FALSE(changes[0].contains("PREVID"));
    EXPECT_EQ(changes[0]["NEWID"], Value(*identity->identityId()));
}

TEST(IdentityProviders, LoginKeysAndTheIdentityChangeNotice) {
    // The number 2 is a known login and becomes its name; text keys pass through, and 9, which
    // matches no login, stays as it is. A dictionary without entries comes back as no value at
    // all.
    EXPECT_EQ(CLDAbstractIdentityProvider::updateKeysForLogins(Value::makeDictionary({{2, "t"}, {"custom.login", "u"}, {9, "v"}})),
              Value::makeDictionary({{CLDPersonaLoginProviderKeyName(CLDPersonaLoginProviderKeyPortal), "t"}, {"custom.login", "u"}, {9, "v"}}));
    EXPECT_FALSE(CLDAbstractIdentityProvider::updateKeysForLogins(Value::makeDictionary()).hasValue());

    // An empty set of logins counts as unauthenticated, just like none.
    auto identity = std::make_shared<CLDEnhancedPersonaIdentityProvider>(CLDRegionUSEast1, std::nullopt, kPool, Value::makeDictionary());
    EXPECT_FALSE(identity->isAuthenticated());
    std::mutex mutex;
    std::vector<Value> changes;
    auto noticed = std::make_shared<platform::DispatchSemaphore>(0);
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        CLDPersonaIdentityIdChangedNotification, identity, [&](const platform::Notification& notification) {
            std::lock_guard lock(mutex);
            changes.push_back(notification.userInfo);
            noticed->signal();
        });
    // Four assignments, two notices. The repeated "first" changes nothing, clearing the id is
    // silent, and "second" then follows an empty id, so its notice has no previous id either.
    identity->setIdentityId(std::string("first"));
    identity->setIdentityId(std::string("first"));
    identity->setIdentityId(std::nullopt);
    identity->setIdentityId(std::string("second"));
    // Each wait takes one signal. The third, with its short limit, must time out, which shows that
    // no extra notice was posted for the repeat or for the clearing.
    ASSERT_TRUE(noticed->wait(platform::deadlineAfter(20)));
    ASSERT_TRUE(noticed->wait(platform::deadlineAfter(20)));
    EXPECT_FALSE(noticed->wait(platform::deadlineAfter(0.2)));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    std::lock_guard lock(mutex);
    ASSERT_EQ(changes.size(), 2u);
    // Posted from the global queue: their order is not promised.
    std::set<std::string> newIds = {changes[0]["NEWID"].stringOr(), changes[1]["NEWID"].stringOr()};
    EXPECT_EQ(newIds, (std::set<std::string>{"first", "second"}));
    for (const auto& change : changes) EXPECT_FALSE(change.contains("PREVID"));
    // The enhanced provider's refresh only finds the identity id: with one cached, nothing is sent.
    EXPECT_EQ(storage_test::wait(identity->refresh())->result(), Value("second"));
}
