#include "webclient/WCSecurityPolicy.h"

#include "platform/security/Trust.h"
#include "servers/TestPKI.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::Certificate;
using platform::ErrorPtr;
using platform::Trust;
using platform::TrustPolicy;
using testing_support::TestPKI;

namespace {

std::vector<Certificate> chain(const std::string& name) { return Certificate::fromPEM(TestPKI::shared().pem(name)); }
platform::Data der(const std::string& name) { return chain(name).at(0).data(); }

class WCSecurityPolicyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Trust::installSystemAnchors(chain("root")); }
    static void TearDownTestSuite() { Trust::installSystemAnchors({}); }
};

struct PolicyCase {
    const char* name;
    ::SSLPinningMode mode;
    std::vector<const char*> pins;
    bool allowInvalid;
    bool validatesDomain;
    const char* presented;
    const char* domain;
    bool accepted;
};

} // namespace

TEST_F(WCSecurityPolicyTest, EvaluationTable) {
    using M = ::SSLPinningMode;
    const PolicyCase cases[] = {
        {"default accepts a trusted chain", M::SSLPinningModeNone, {}, false, true, "chain", "localhost", true},
        {"default rejects self-signed", M::SSLPinningModeNone, {}, false, true, "selfsigned", "localhost", false},
        {"default rejects wrong host", M::SSLPinningModeNone, {}, false, true, "wronghost-chain", "localhost", false},
        {"no domain check, no host", M::SSLPinningModeNone, {}, false, false, "wronghost-chain", "localhost", true},
        {"allow invalid without domain check accepts all", M::SSLPinningModeNone, {}, true, false, "selfsigned", "localhost", true},
        {"allow invalid with domain check needs pins", M::SSLPinningModeNone, {}, true, true, "chain", "localhost", false},
        {"...also in a pinning mode without pins", M::SSLPinningModeCertificate, {}, true, true, "chain", "localhost", false},
        {"...but not without a domain", M::SSLPinningModeNone, {}, true, true, "selfsigned", nullptr, true},
        {"leaf pinned", M::SSLPinningModeCertificate, {"leaf"}, false, true, "chain", "localhost", true},
        {"intermediate pinned", M::SSLPinningModeCertificate, {"intermediate"}, false, true, "chain", "localhost", true},
        {"root pinned", M::SSLPinningModeCertificate, {"root"}, false, true, "chain", "localhost", true},
        {"other certificate pinned", M::SSLPinningModeCertificate, {"selfsigned"}, false, true, "chain", "localhost", false},
        {"pins do not rescue a wrong host", M::SSLPinningModeCertificate, {"intermediate"}, false, true, "wronghost-chain", "localhost", false},
        {"certificate pins reject a foreign chain even when invalid is allowed", M::SSLPinningModeCertificate, {"leaf"}, true, false, "selfsigned", "localhost", false},
        {"self-signed pinned by certificate", M::SSLPinningModeCertificate, {"selfsigned"}, true, false, "selfsigned", "localhost", true},
        {"attacker leaf before the genuine chain, leaf pinned", M::SSLPinningModeCertificate, {"leaf"}, true, false, "attacker-chain", "localhost", false},
        {"public key of the leaf", M::SSLPinningModePublicKey, {"leaf"}, false, true, "chain", "localhost", true},
        {"public key of the root", M::SSLPinningModePublicKey, {"root"}, false, true, "chain", "localhost", true},
        {"public key not in the chain", M::SSLPinningModePublicKey, {"attacker"}, false, true, "chain", "localhost", false},
        {"public key of a self-signed server", M::SSLPinningModePublicKey, {"selfsigned"}, true, false, "selfsigned", "localhost", true},
        {"public key pinning is not fooled by an appended genuine certificate", M::SSLPinningModePublicKey, {"leaf"}, true, false, "attacker-chain", "localhost", false},
        {"...nor with validation on", M::SSLPinningModePublicKey, {"leaf"}, false, true, "attacker-chain", "localhost", false},
        {"public key pins still need a valid chain", M::SSLPinningModePublicKey, {"selfsigned"}, false, true, "selfsigned", "localhost", false},
    };
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(c.name);
        WCSecurityPolicy::CertificateSet pins;
        for (const char* pin : c.pins) pins.insert(der(pin));
        auto policy = WCSecurityPolicy::policyWithPinningMode(c.mode, pins);
        policy->setAllowInvalidCertificates(c.allowInvalid);
        policy->setValidatesDomainName(c.validatesDomain);
        Trust trust(chain(c.presented), TrustPolicy::basicX509());
        EXPECT_EQ(policy->evaluateServerTrust(trust, c.domain ? std::optional<std::string>(c.domain) : std::nullopt), c.accepted);
    }
}

TEST_F(WCSecurityPolicyTest, PinnedKeysFollowPinnedCertificates) {
    auto policy = WCSecurityPolicy::defaultPolicy();
    EXPECT_EQ(policy->SSLPinningMode(), SSLPinningModeNone);
    EXPECT_TRUE(policy->validatesDomainName());
    EXPECT_FALSE(policy->allowInvalidCertificates());
    EXPECT_FALSE(policy->pinnedPublicKeys());

    policy->setPinnedCertificates(WCSecurityPolicy::CertificateSet{der("leaf"), der("root"), platform::Data{1, 2, 3}});
    ASSERT_TRUE(policy->pinnedPublicKeys());
    EXPECT_EQ(policy->pinnedPublicKeys()->size(), 2u); // the garbage entry gives no key
    policy->setPinnedCertificates(std::nullopt);
    EXPECT_FALSE(policy->pinnedPublicKeys());

    policy->setPinnedCertificates(WCSecurityPolicy::CertificateSet{der("leaf")});
    policy->setSSLPinningMode(SSLPinningModePublicKey);
    policy->setAllowInvalidCertificates(true);
    const auto copy = policy->copy();
    EXPECT_EQ(copy->SSLPinningMode(), SSLPinningModePublicKey);
    EXPECT_TRUE(copy->allowInvalidCertificates());
    EXPECT_EQ(copy->pinnedCertificates(), policy->pinnedCertificates());
    EXPECT_EQ(copy->pinnedPublicKeys()->size(), 1u);
}

TEST_F(WCSecurityPolicyTest, BundleCertificatesAreTheCerFilesOfADirectory) {
    const std::string directory = TestPKI::shared().path("bundle");
    std::filesystem::create_directories(directory);
    std::filesystem::copy_file(TestPKI::shared().path("leaf.der"), directory + "/leaf.cer",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(TestPKI::shared().path("root.der"), directory + "/root.der",
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(WCSecurityPolicy::certificatesInBundle(directory), WCSecurityPolicy::CertificateSet{der("leaf")});
    EXPECT_TRUE(WCSecurityPolicy::certificatesInBundle(directory + "/missing").empty());
}

TEST_F(WCSecurityPolicyTest, ArchivesAndRestoresItsSettings) {
    auto policy = WCSecurityPolicy::policyWithPinningMode(SSLPinningModePublicKey, WCSecurityPolicy::CertificateSet{der("leaf")});
    policy->setAllowInvalidCertificates(true);
    policy->setValidatesDomainName(false);
    ErrorPtr error;
    const auto archive = platform::KeyedEncoder::archive(platform::Value(policy), &error, true);
    ASSERT_TRUE(archive) << (error ? error->description() : "");
    const auto restored = platform::KeyedDecoder::unarchive(*archive, {"WCSecurityPolicy"}, &error).as<WCSecurityPolicy>();
    ASSERT_TRUE(restored) << (error ? error->description() : "");
    EXPECT_EQ(restored->SSLPinningMode(), SSLPinningModePublicKey);
    EXPECT_TRUE(restored->allowInvalidCertificates());
    EXPECT_FALSE(restored->validatesDomainName());
    EXPECT_EQ(restored->pinnedCertificates(), policy->pinnedCertificates());
    EXPECT_EQ(restored->pinnedPublicKeys()->size(), 1u);
    EXPECT_FALSE(platform::KeyedDecoder::unarchive(platform::Data{1, 2, 3}, {"WCSecurityPolicy"}).as<WCSecurityPolicy>());
}
