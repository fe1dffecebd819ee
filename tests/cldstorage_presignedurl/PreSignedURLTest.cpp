// Pre-signed URLs: the checks in their order, the lifetime bounds, the two
// addressing styles, the query's form, credential refreshes, and what the
// local storage server makes of the URLs when plain curl uses them.

#include "CLDCore/Signing/CLDStaticCredentialsProvider.h"
#include "CLDCore/Utility/CLDDateExtensions.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "CLDStorage/PreSignedURL/CLDStoragePreSignedURL.h"
#include "cldcore_networking/StorageFixture.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

using platform::Value;
using storage_test::StorageFixture;
using testing_support::StorageServer;

namespace {

// Signing dates and credential scopes expected in the tests come from this instant, so changing it
// means changing the literal 20260609T101320Z and 20260609 texts as well.
constexpr double kNow = 1'781'000'000.0; // 2026-06-09T10:13:20Z

// A provider with temporary credentials whose refresh is counted.
class ExpiringProvider : public CLDCredentialsProvider {
public:
    // The expiry is counted from the clock at construction, so the virtual clock has to be set
    // before a provider is made.
    explicit ExpiringProvider(double secondsLeft)
        : expiration_(platform::Date::now().addingTimeInterval(secondsLeft)) {}
    // Claims each member, which leaves the decision to refresh to the expiry alone.
    // ExpiryDecisionProvider overrides this to take one away.
    bool implements(CLDCredentialsMember) const override { return true; }
    // Moves the expiry an hour ahead and returns a task that is already finished, so a URL that
    // needs a refresh is still ready when getPreSignedURL returns, as urlOf expects.
    CLDTaskPtr refresh() override {
        ++refreshes;
        expiration_ = platform::Date::now().addingTimeInterval(3600);
        return CLDTask::taskWithResult({});
    }
    std::optional<std::string> accessKey() const override { return StorageServer::kAccessKey; }
    std::optional<std::string> secretKey() const override { return StorageServer::kSecretKey; }
    // Plus, slash and percent all need escaping in a query. The %41 shows whether the token is
    // escaped exactly once: it must become %2541, neither staying %41 nor turning into the letter
    // A.
    std::optional<std::string> sessionKey() const override { return "token+with/and%41"; }
    std::optional<platform::Date> expiration() const override { return expiration_; }
    int refreshes = 0;

private:
    platform::Date expiration_;
};

std::shared_ptr<CLDServiceConfiguration> configurationWith(std::shared_ptr<CLDCredentialsProvider> provider) {
    return CLDServiceConfiguration::configurationWithRegion(CLDRegionUSEast1, std::move(provider));
}

// The key pair of the local storage server, so that it can verify the signatures when curl uses
// the URLs.
std::shared_ptr<CLDCredentialsProvider> staticKeys() {
    return CLDStaticCredentialsProvider::credentialsWithAccessKey(StorageServer::kAccessKey,
                                                                  StorageServer::kSecretKey);
}

// Gives a request that passes all the checks unless a test spoils it. The default key has a space,
// which makes path escaping show up in the result.
CLDStorageGetPreSignedURLRequest requestFor(int32_t method, double secondsAhead, std::string bucket = "zeblo",
                                            std::string key = "voice/a b.wav") {
    CLDStorageGetPreSignedURLRequest request;
    request.bucket = std::move(bucket);
    request.key = std::move(key);
    request.HTTPMethod = method;
    request.expires = platform::Date::now().addingTimeInterval(secondsAhead);
    return request;
}

// Each call makes its own configuration and builder, so a test may change them without affecting
// the next case.
std::shared_ptr<CLDStoragePreSignedURLBuilder>
builder(std::shared_ptr<CLDCredentialsProvider> provider = staticKeys()) {
    return std::make_shared<CLDStoragePreSignedURLBuilder>(configurationWith(std::move(provider)));
}

class PreSignedURLTest : public ::testing::Test {
protected:
    // The domain, the clock and the skew are settings of the whole process, so each test sets them
    // again. A skew left over from another test would shift the signing date away from kNow.
    void SetUp() override {
        CLDEndpoint::setServiceDomain(StorageServer::kDomain);
        platform::Clock::useVirtual(kNow);
        cld_setRuntimeClockSkew(0);
    }
    // Without this, later tests in the same process would go on running at the frozen time.
    void TearDown() override { platform::Clock::useReal(); }
};

TEST_F(PreSignedURLTest, ChecksRunInTheirOrderAndTheFirstFailureWins) {
    // Each row spoils a valid request. Many also spoil something checked later, so the reported
    // code tells which check came first. A null message means that the code alone is compared.
    struct Case {
        const char* name;
        std::function<void(CLDStorageGetPreSignedURLRequest&, CLDStoragePreSignedURLBuilder&)> spoil;
        int64_t code;
        const char* message;
    };
    // Relies on a copied configuration coming without its endpoint; the builder then has nothing
    // to take the service or host from.
    const auto withoutEndpoint = [](CLDStorageGetPreSignedURLRequest&, CLDStoragePreSignedURLBuilder& b) {
        auto copy = b.configuration()->copyServiceConfiguration();
        b.setConfiguration(copy);
    };
    // The codes do not follow the order of the checks. The rows show parameters (11) before the
    // endpoint (7), the provider (9) before the bucket (3), then the key (4), the expiry (5) and
    // the method (6). With both keys empty, the access key (1) is reported before the secret key
    // (2).
    const std::vector<Case> cases = {
        {"number value before anything else",
         [&](auto& r, auto& b) {
             // Goes through the internal dictionary because a number has to get in, whereas
             // setValueForRequestParameter is given text or nothing.
             r.internalRequestParameters().set(Value("n"), Value(int64_t{1}));
             withoutEndpoint(r, b);
             r.bucket.reset();
         },
         11, "requestParameters can only contain key-value pairs in NSString type."},
        {"no endpoint", withoutEndpoint, 7, "endpoint in configuration can not be nil"},
        {"another service",
         [](auto&, auto& b) {
             // Changes the configuration the builder itself holds, after the builder was made, so
             // the service type has to be checked for each URL and not just at construction.
             b.configuration()->setEndpoint(
                 std::make_shared<CLDEndpoint>(CLDRegionUSEast1, CLDServiceSTS, false));
         },
         8, "Invalid serviceType: serviceType in endpoint must be CLDServiceStorage"},
        {"no provider",
         [](auto& r, auto& b) {
             b.configuration()->setCredentialsProvider(nullptr);
             r.bucket = "";
         },
         9, "credentialsProvider in configuration can not be nil"},
        {"empty bucket",
         [](auto& r, auto&) {
             r.bucket = "";
             r.key.reset();
         },
         3, "Storage bucket can not be nil or empty"},
        {"no key",
         [](auto& r, auto&) {
             r.key.reset();
             r.expires.reset();
         },
         4, "Storage key can not be nil or empty"},
        {"no expiry",
         [](auto& r, auto&) {
             r.expires.reset();
             r.HTTPMethod = 0;
         },
         5, "expires can not be nil"},
        {"expiry in the past",
         [](auto& r, auto&) {
             // A missing expiry, a past one and one too far ahead share code 5, so the message is
             // what tells them apart.
             r.expires = platform::Date::now().addingTimeInterval(-1);
             r.HTTPMethod = 0;
         },
         5, "expires can not be in past"},
        {"no method", [](auto& r, auto&) { r.HTTPMethod = 0; }, 6, nullptr},
        {"POST", [](auto& r, auto&) { r.HTTPMethod = CLDHTTPMethodPOST; }, 6, nullptr},
        {"PATCH", [](auto& r, auto&) { r.HTTPMethod = CLDHTTPMethodPATCH; }, 6, nullptr},
        {"eight days", [](auto& r, auto&) { r.expires = platform::Date::now().addingTimeInterval(604801); },
         5, "Invalid ExpiresDate, must be less than seven days in future"},
        {"no secret key",
         [](auto&, auto& b) {
             b.configuration()->setCredentialsProvider(
                 CLDStaticCredentialsProvider::credentialsWithAccessKey("AK", ""));
         },
         2, "secretKey in credentialsProvider can not be nil"},
        {"no access key",
         [](auto&, auto& b) {
             b.configuration()->setCredentialsProvider(
                 CLDStaticCredentialsProvider::credentialsWithAccessKey("", ""));
         },
         1, "accessKey in credentialsProvider can not be nil"},
    };
    for (const auto& c : cases) {
        auto request = requestFor(CLDHTTPMethodGET, 60);
        auto b = builder();
        c.spoil(request, *b);
        const auto task = b->getPreSignedURL(request);
        // A failed check must be reported in a task that is already finished. The ASSERTs end the
        // test before a null error could be followed.
        ASSERT_TRUE(task->isCompleted()) << c.name;
        ASSERT_TRUE(task->error()) << c.name;
        EXPECT_EQ(task->error()->domain(), CLDStoragePresignedURLErrorDomain) << c.name;
        EXPECT_EQ(task->error()->code(), c.code) << c.name;
        if (c.message) {
            EXPECT_EQ(task->error()->localizedDescription(), c.message) << c.name;
        }
    }
}

std::string urlOf(const CLDTaskPtr& task) {
    EXPECT_TRUE(task->isCompleted());
    // The message is evaluated just when the expectation fails, so a task without an error does
    // not have its null error followed.
    EXPECT_FALSE(task->error()) << task->error()->description();
    return task->result().stringOr();
}

// Returns the value as it stands in the URL, still escaped, or a marker text when the name is
// absent, so that an absent parameter and an empty one look different.
std::string parameter(const std::string& url, const std::string& name) {
    // The separator is part of the search, so a name is not found inside the end of a longer one.
    const size_t at = url.find((url.find('?' + name + '=') != std::string::npos ? "?" : "&") + name + "=");
    if (at == std::string::npos)
        return "<absent>";
    // Skips the separator, the name and the equals sign. For b in ?a=1&b=2 the match is at 4 and
    // the value starts at 4 + 1 + 2 = 7. For the last parameter the second find gives npos, and
    // the oversized length makes substr run to the end.
    const size_t start = at + name.size() + 2;
    return url.substr(start, url.find('&', start) - start);
}

TEST_F(PreSignedURLTest, TheLifetimeIsTheWholeSecondsLeftUpToSevenDays) {
    // Exactly seven days is still allowed; the check on eight days uses one second more. Fractions
    // are cut, not rounded, so 3000.9 gives 3000, and 0.4 gives 0 without counting as past. The
    // frozen clock keeps these values exact.
    for (const auto& [ahead, expires] :
         std::vector<std::pair<double, std::string>>{{604800, "604800"}, {0.4, "0"}, {3000.9, "3000"}}) {
        EXPECT_EQ(parameter(urlOf(builder()->getPreSignedURL(requestFor(CLDHTTPMethodPUT, ahead))),
                            "X-Cld-Expires"),
                  expires);
    }
}

TEST_F(PreSignedURLTest, TheQueryNamesEverythingButTheSecretInItsOrder) {
    auto request = requestFor(CLDHTTPMethodPUT, 60);
    // The type and the checksum do not appear as parameters. They become signed headers, listed
    // before host, and whoever uses the URL has to send them.
    request.contentType = "audio/wav";
    request.contentMD5 = "XrY7u+Ae7tCTyyK7j1rNww==";
    // A parameter without a value is still written, as x-id= with nothing after the sign.
    request.setValueForRequestParameter(std::nullopt, "x-id");
    request.setValueForRequestParameter("a b%41", "note");
    request.setVersionId("v1");
    request.setVersionId("v2"); // an entry already there stays
    const std::string url = urlOf(builder()->getPreSignedURL(request));
    // The caller's parameters come out sorted by name, not in the order they were set: note,
    // versionId, x-id. The signature stands last because it is computed over what precedes it. The
    // percent in the note is escaped again, giving a%20b%2541.
    const std::string expected =
        "https://zeblo.storage.cloud.test/voice/a%20b.wav?X-Cld-Algorithm=CLD4-HMAC-SHA256"
        "&X-Cld-Credential=CLDTESTACCESSKEY0001%2F20260609%2Fus-east-1%2Fstorage%2Fcld4_request&X-Cld-Date="
        "20260609T101320Z"
        "&X-Cld-Expires=60&X-Cld-SignedHeaders=content-md5%3Bcontent-type%3Bhost&note=a%20b%2541&versionId="
        "v1&x-id=&X-Cld-Signature=";
    ASSERT_EQ(url.substr(0, expected.size()), expected);
    // A SHA-256 HMAC in hexadecimal has 64 digits. The length also proves that nothing follows the
    // signature.
    EXPECT_EQ(url.size(), expected.size() + 64);
    EXPECT_EQ(url.find(StorageServer::kSecretKey), std::string::npos);
    EXPECT_EQ(url.find("x-cld-security-token"), std::string::npos) << "static keys have no session token";
    EXPECT_EQ(request.versionId(), "v1");
}

TEST_F(PreSignedURLTest, BucketsThatCannotBeHostLabelsLeadThePath) {
    // A dot or a capital letter moves the bucket from the host into the path. Slashes in a key
    // stay as separators while spaces are escaped. Each prefix ends with the question mark, so the
    // whole path is compared.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"zeblo", "a/b c", "https://zeblo.storage.cloud.test/a/b%20c?"},
        {"my.bucket", "k", "https://storage.cloud.test/my.bucket/k?"},
        {"MyBucket", "k", "https://storage.cloud.test/MyBucket/k?"},
        {"zeblo", "x%2Fy", "https://zeblo.storage.cloud.test/x%252Fy?"}, // a literal escape stays in the key
    };
    for (const auto& [bucket, key, prefix] : cases) {
        const std::string url =
            urlOf(builder()->getPreSignedURL(requestFor(CLDHTTPMethodGET, 60, bucket, key)));
        EXPECT_EQ(url.substr(0, prefix.size()), prefix) << url;
    }
}

TEST_F(PreSignedURLTest, CredentialsAboutToExpireAreRefreshedFirstAndTheTokenTravelsEncoded) {
    // One value on each side of the default minimum, which applies because the request sets none.
    // The token has to be in the URL whether or not a refresh took place.
    for (const auto& [left, refreshes] : std::vector<std::pair<double, int>>{{2999, 1}, {3001, 0}}) {
        auto provider = std::make_shared<ExpiringProvider>(left);
        const std::string url = urlOf(builder(provider)->getPreSignedURL(requestFor(CLDHTTPMethodGET, 60)));
        EXPECT_EQ(provider->refreshes, refreshes) << left;
        EXPECT_EQ(parameter(url, "x-cld-security-token"), "token%2Bwith%2Fand%2541");
    }
    // Has no time left, so a refresh is needed, and that refresh fails. The error must come back
    // with its own domain instead of CLDStoragePresignedURLErrorDomain, so callers can tell it
    // from a failed check.
    struct FailingProvider : ExpiringProvider {
        FailingProvider() : ExpiringProvider(0) {}
        CLDTaskPtr refresh() override {
            return CLDTask::taskWithError(platform::Error::withDescription("Refresh", 42, "no"));
        }
    };
    const auto task =
        builder(std::make_shared<FailingProvider>())->getPreSignedURL(requestFor(CLDHTTPMethodGET, 60));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->domain(), "Refresh") << "a failed refresh passes its own error on";
}

// Credentials whose expiry may be unknown, and providers lacking a member.
class ExpiryDecisionProvider : public ExpiringProvider {
public:
    // The base class needs some number, so an unknown expiry is stored as zero seconds left and
    // hidden behind known_.
    ExpiryDecisionProvider(std::optional<double> secondsLeft, std::optional<CLDCredentialsMember> lacking)
        : ExpiringProvider(secondsLeft.value_or(0)), known_(secondsLeft.has_value()), lacking_(lacking) {}
    // An empty lacking_ is unequal to each member, so the provider then implements them all.
    bool implements(CLDCredentialsMember member) const override { return member != lacking_; }
    std::optional<platform::Date> expiration() const override {
        // After a refresh the expiry is known, since the base class has just set it an hour ahead.
        return known_ || refreshes > 0 ? ExpiringProvider::expiration() : std::nullopt;
    }

private:
    bool known_;
    std::optional<CLDCredentialsMember> lacking_;
};

TEST_F(PreSignedURLTest, CredentialsAreRefreshedWhenTheirExpiryIsUnknownOrWithinTheMinimum) {
    struct Case {
        const char* what;
        std::optional<double> secondsLeft;
        double minimum;
        std::optional<CLDCredentialsMember> lacking;
        int refreshes;
    };
    // A refresh happens when the time left is strictly below the minimum: 2999 of 3000 refreshes,
    // 3000 does not. An unknown expiry counts as too short just when the minimum is above zero. A
    // provider lacking either the expiry or the refresh member is used as it is, even when
    // expired.
    const Case cases[] = {
        {"expiry unknown", std::nullopt, 3000, std::nullopt, 1},
        {"a second under the minimum", 2999, 3000, std::nullopt, 1},
        {"at the minimum", 3000, 3000, std::nullopt, 0},
        {"a second over the minimum", 3001, 3000, std::nullopt, 0},
        {"already expired", -1, 3000, std::nullopt, 1},
        {"no minimum, expiring now", 0, 0, std::nullopt, 0},
        {"no minimum, expired", -1, 0, std::nullopt, 1},
        {"no minimum, expiry unknown", std::nullopt, 0, std::nullopt, 0},
        {"no expiry member", -1, 3000, CLDCredentialsMember::Expiration, 0},
        {"no refresh member", std::nullopt, 3000, CLDCredentialsMember::Refresh, 0},
    };
    for (const auto& test : cases) {
        auto provider = std::make_shared<ExpiryDecisionProvider>(test.secondsLeft, test.lacking);
        auto request = requestFor(CLDHTTPMethodGET, 60);
        request.minimumCredentialsExpirationInterval = test.minimum;
        const std::string url = urlOf(builder(provider)->getPreSignedURL(request));
        EXPECT_EQ(provider->refreshes, test.refreshes) << test.what;
        // The URL must be signed in all rows, including those where the credentials are stale and
        // no refresh takes place.
        EXPECT_EQ(parameter(url, "X-Cld-Signature").size(), 64u) << test.what;
    }
}

TEST_F(PreSignedURLTest, TheDebugLogShowsTheCanonicalRequestWithoutSecrets) {
    // The level belongs to the shared default logger, so it is raised for this one URL and lowered
    // right after it, before the log is examined. An hour left is above the default minimum, so no
    // refresh comes between.
    CLDLogger::defaultLogger()->setLogLevel(CLDLogLevelVerbose);
    testsupport::LogCapture log;
    const std::string url = urlOf(
        builder(std::make_shared<ExpiringProvider>(3600))->getPreSignedURL(requestFor(CLDHTTPMethodGET, 60)));
    CLDLogger::defaultLogger()->setLogLevel(CLDLogLevelError);
    EXPECT_NE(log.text().find("PresignedURL Canonical request: [GET\n/voice/a%20b.wav\n"), std::string::npos)
        << log.text();
    // The stand-in for the token, escaped in the canonical query like any value.
    EXPECT_TRUE(log.contains("x-cld-security-token=%3Credacted%3E")) << log.text();
    EXPECT_NE(log.text().find("PresignedURL String to Sign: [CLD4-HMAC-SHA256\n20260609T101320Z\n"),
              std::string::npos)
        << log.text();
    // The token is searched for in its escaped form, the one it would have in the canonical query.
    // The signature is taken from the URL just made, since it too would let a reader of the log
    // rebuild a working URL.
    for (const std::string& secret : {std::string(StorageServer::kSecretKey), std::string("token%2Bwith"),
                                      parameter(url, "X-Cld-Signature")})
        EXPECT_EQ(log.text().find(secret), std::string::npos) << secret;
}

TEST(PreSignedURLBuilderRegistry, TheDefaultNeedsADefaultConfigurationAndKeysNameTheirOwn) {
    // This test does not use the fixture, so it sets the domain itself.
    CLDEndpoint::setServiceDomain(StorageServer::kDomain);
    // Has to come before the default configuration is set further down, and holds only while
    // nothing earlier in the process has set one.
    EXPECT_THROW(CLDStoragePreSignedURLBuilder::defaultStoragePreSignedURLBuilder(), platform::Exception);
    auto configuration = configurationWith(staticKeys());
    // The configuration was made for us-east-1. The builder's endpoint must follow the region as
    // it is at registration, hence eu-west-1 below.
    configuration->setRegionType(CLDRegionEUWest1);
    CLDStoragePreSignedURLBuilder::registerStoragePreSignedURLBuilderWithConfiguration(configuration, "eu");
    const auto eu = CLDStoragePreSignedURLBuilder::StoragePreSignedURLBuilderForKey("eu");
    ASSERT_TRUE(eu);
    EXPECT_EQ(eu->configuration()->endpoint()->serviceType(), CLDServiceStorage);
    EXPECT_EQ(eu->configuration()->endpoint()->regionName(), "eu-west-1");
    EXPECT_FALSE(configuration->endpoint()) << "the caller's configuration is left alone";
    CLDStoragePreSignedURLBuilder::removeStoragePreSignedURLBuilderForKey("eu");
    EXPECT_FALSE(CLDStoragePreSignedURLBuilder::StoragePreSignedURLBuilderForKey("eu"));

    CLDServiceManager::defaultServiceManager().setDefaultServiceConfiguration(
        configurationWith(staticKeys()));
    const auto made = CLDStoragePreSignedURLBuilder::defaultStoragePreSignedURLBuilder();
    // A second call gives the same builder, so the default is made once and then kept.
    EXPECT_EQ(CLDStoragePreSignedURLBuilder::defaultStoragePreSignedURLBuilder(), made);
}

// ---------------------------------------------------------------- plain curl

class PreSignedCurlTest : public StorageFixture {
protected:
    // The base class goes first so that the server is ready. The process id in the name keeps test
    // runs going on at the same time out of each other's files.
    void SetUp() override {
        StorageFixture::SetUp();
        directory_ = std::filesystem::temp_directory_path() / ("cld-presigned-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override {
        std::filesystem::remove_all(directory_);
        StorageFixture::TearDown();
    }

    // Signs for 600 seconds, the figure that the clock offset in the test below is measured
    // against. Without a content type, the header is left out of the signature and curl need not
    // send it.
    std::string presign(int32_t method, const std::string& bucket, const std::string& key,
                        const std::optional<std::string>& contentType = std::nullopt) {
        auto request = requestFor(method, 600, bucket, key);
        request.contentType = contentType;
        return urlOf(builder()->getPreSignedURL(request));
    }
    // curl with no signing of its own, reaching any host of the URL at the
    // server; the HTTP status it got.
    int curl(const std::string& arguments, const std::string& url) {
        const std::string status = path("status");
        // The body goes to one file and the bare status to another. An empty host and port in
        // --connect-to match any, so both addressing styles reach the local port while curl still
        // uses the URL's own host name. The quotes keep the shell from acting on the ampersands in
        // the query.
        const std::string command = "curl -sS -o '" + path("body") + "' -w '%{http_code}' --cacert '" +
                                    testing_support::TestPKI::shared().path("root.pem") +
                                    "' --connect-to ::127.0.0.1:" + std::to_string(server().port()) + " -H '" +
                                    StorageServer::kMarkerHeader + ": " + server().marker() + "' " + arguments + " '" +
                                    url + "' > '" + status + "'";
        // Without -f, curl exits with zero on a 403, so a refusal comes back as its status. The -1
        // means that no HTTP exchange succeeded at all.
        if (std::system(command.c_str()) != 0)
            return -1;
        const auto text = platform::FileManager::contents(status);
        return text ? std::atoi(std::string(text->begin(), text->end()).c_str()) : -1;
    }
    std::string path(const std::string& name) const { return (directory_ / name).string(); }
    // Holds the answer to the latest curl call, as each call writes the same file. Read it before
    // making the next one.
    std::string body() {
        const auto data = platform::FileManager::contents(path("body"));
        return {data->begin(), data->end()};
    }

    std::filesystem::path directory_;
};

TEST_F(PreSignedCurlTest, CurlPutsAndGetsWithTheURLsUntilTheyExpire) {
    platform::Data voice(300000);
    for (size_t i = 0; i < voice.size(); ++i)
        voice[i] = static_cast<uint8_t>(i * 7 + i / 251);
    ASSERT_TRUE(platform::FileManager::writeAtomically(path("voice.wav"), voice));

    // One bucket that goes into the host and one that goes into the path, so the server verifies
    // both addressing styles.
    for (const std::string bucket : {"zeblo", "my.bucket"}) {
        const std::string put = presign(CLDHTTPMethodPUT, bucket, "voice/a b.wav", "audio/wav");
        EXPECT_EQ(curl("-T '" + path("voice.wav") + "' -H 'Content-Type: audio/wav'", put), 200) << body();
        EXPECT_EQ(lastEntry("PutObject")["signature"].stringOr(), "presigned");
        // The server is asked for the key in its escaped form, though the request was signed with
        // a plain space.
        EXPECT_EQ(server().object(bucket, "voice/a%20b.wav")["size"].integerValue(), 300000);
        EXPECT_EQ(curl("-T '" + path("voice.wav") + "' -H 'Content-Type: text/plain'", put), 403)
            << "the content type is signed";

        const std::string get = presign(CLDHTTPMethodGET, bucket, "voice/a b.wav");
        // Ends the test on a failure, since the file would then hold an error text instead of the
        // recording.
        ASSERT_EQ(curl("", get), 200) << body();
        EXPECT_EQ(platform::FileManager::contents(path("body")), voice);

        // One second past the 600 that the URLs live. The server's clock is moved, so the same
        // URLs that just worked are tried again without waiting.
        server().setClockOffset(601);
        EXPECT_EQ(curl("", get), 403);
        EXPECT_NE(body().find("<Code>AccessDenied</Code>"), std::string::npos) << body();
        EXPECT_EQ(curl("-T '" + path("voice.wav") + "' -H 'Content-Type: audio/wav'", put), 403);
        // The correct content type is sent this time, so the recorded reason must be the expiry
        // and not a signature that fails to match.
        EXPECT_EQ(lastEntry("PutObject")["signature"].stringOr(), "expired");
        // Put back for the next bucket and for the requests after the loop, whose new URLs would
        // otherwise count as expired.
        server().setClockOffset(0);
    }
    // The method is part of the signed text, so HEAD and DELETE each need a URL of their own; the
    // one made for GET would not do.
    const std::string head = presign(CLDHTTPMethodHEAD, "zeblo", "voice/a b.wav");
    EXPECT_EQ(curl("-I", head), 200);
    const std::string remove = presign(CLDHTTPMethodDELETE, "zeblo", "voice/a b.wav");
    EXPECT_EQ(curl("-X DELETE", remove), 204);
    // The object is looked up on the server itself, so the 204 is not taken as proof that it is
    // gone.
    EXPECT_FALSE(server().object("zeblo", "voice/a%20b.wav").hasValue());
}

} // namespace
