#include "platform/security/Trust.h"
#include "servers/TestPKI.h"

#include <gtest/gtest.h>

using platform::Certificate;
using platform::Trust;
using platform::TrustPolicy;
using platform::TrustResult;
using testing_support::TestPKI;

namespace {

std::vector<Certificate> load(const std::string& name) { return Certificate::fromPEM(TestPKI::shared().pem(name)); }
Certificate one(const std::string& name) { return load(name).at(0); }

class TrustTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Trust::installSystemAnchors({one("root")}); }
    static void TearDownTestSuite() { Trust::installSystemAnchors({}); }
};

} // namespace

TEST(Certificate, ParsesDERAndRejectsGarbage) {
    const Certificate leaf = one("leaf");
    const auto again = Certificate::fromDER(leaf.data());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, leaf);
    EXPECT_NE(leaf.subjectSummary().find("localhost"), std::string::npos);

    platform::Bytes truncated(leaf.data().begin(), leaf.data().begin() + 40);
    platform::Bytes trailing = leaf.data();
    trailing.push_back(0);
    for (const auto& bad : {platform::Bytes{}, platform::Bytes{1, 2, 3}, truncated, trailing}) {
        EXPECT_FALSE(Certificate::fromDER(bad));
    }
    EXPECT_TRUE(Certificate::fromPEM("not a certificate").empty());
}

// Blocks are found by lines that are exactly a marker, and the block that
// fails is named by its own number, never by the count of those that parsed.
TEST(Certificate, PEMBlocksAreTheMarkerLinesAndTheFailingOneIsNamed) {
    const std::string root = TestPKI::shared().pem("root");
    const std::string leaf = TestPKI::shared().pem("leaf");
    const std::string garbage = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
    const std::string comment = "# the next block is a -----BEGIN CERTIFICATE----- block\n";
    struct Case {
        const char* name;
        std::string text;
        size_t blocks;
        size_t firstUnreadable;
        size_t certificates;
    };
    const Case cases[] = {
        {"a comment quoting the marker, then one certificate", comment + root, 1, 0, 1},
        {"a marker quoted at the end of a line", "text " + root.substr(0, 27) + "\n" + root, 1, 0, 1},
        {"a marker line with trailing CR and blanks", "-----BEGIN CERTIFICATE----- \r" + root.substr(27), 1, 0, 1},
        {"garbage, then a valid one", garbage + root, 2, 1, 0},
        {"a valid one, then garbage", root + garbage, 2, 2, 1},
        {"two valid, garbage third", root + leaf + garbage, 3, 3, 2},
        {"a begin with no end, then a valid one", "-----BEGIN CERTIFICATE-----\nMIIB\n" + root, 2, 1, 0},
        {"a begin with no end at all", root + "-----BEGIN CERTIFICATE-----\nMIIB\n", 2, 2, 1},
        {"another kind of block only", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n", 0, 0, 0},
        {"nothing", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reading = Certificate::readPEM(c.text);
        EXPECT_EQ(reading.blocks, c.blocks);
        EXPECT_EQ(reading.firstUnreadable, c.firstUnreadable);
        EXPECT_EQ(reading.certificates.size(), c.certificates);
        EXPECT_EQ(Certificate::fromPEM(c.text).size(), c.certificates);
    }
    EXPECT_EQ(Certificate::readPEM(comment + root).certificates.at(0), one("root"));
}

TEST(Certificate, PublicKeysCompareByKeyMaterial) {
    const Certificate leaf = one("leaf");
    ASSERT_TRUE(leaf.publicKey());
    EXPECT_EQ(*leaf.publicKey(), *Certificate::fromDER(leaf.data())->publicKey());
    EXPECT_FALSE(*leaf.publicKey() == *one("attacker").publicKey());
}

TEST_F(TrustTest, EvaluationTable) {
    struct Case {
        const char* chain;
        std::optional<std::vector<const char*>> anchors; // nothing: the system's
        bool sslPolicy;
        const char* host;
        bool trusted;
    };
    const Case cases[] = {
        {"chain", std::nullopt, true, "localhost", true},
        {"chain", std::nullopt, true, "127.0.0.1", true},
        {"chain", std::nullopt, true, "other.example", false},
        {"chain", std::nullopt, false, nullptr, true},
        {"leaf", std::nullopt, true, "localhost", false},          // intermediate missing
        {"selfsigned", std::nullopt, true, "localhost", false},
        {"selfsigned", std::nullopt, false, nullptr, false},
        {"wronghost-chain", std::nullopt, true, "localhost", false},
        {"wronghost-chain", std::nullopt, false, nullptr, true},
        {"chain", std::vector<const char*>{"leaf"}, true, "localhost", true},
        {"chain", std::vector<const char*>{"intermediate"}, true, "localhost", true},
        {"chain", std::vector<const char*>{"root"}, true, "localhost", true},
        {"chain", std::vector<const char*>{"selfsigned"}, true, "localhost", false},
        {"selfsigned", std::vector<const char*>{"selfsigned"}, true, "localhost", true},
        {"attacker-chain", std::vector<const char*>{"leaf"}, true, "localhost", false},
        {"attacker-chain", std::nullopt, true, "localhost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chain) + " host " + (c.host ? c.host : "-"));
        Trust trust(load(c.chain), c.sslPolicy ? TrustPolicy::sslServer(c.host ? std::optional<std::string>(c.host) : std::nullopt)
                                               : TrustPolicy::basicX509());
        if (c.anchors) {
            std::vector<Certificate> anchors;
            for (const char* name : *c.anchors) anchors.push_back(one(name));
            trust.setAnchorCertificates(anchors);
        }
        const TrustResult result = trust.evaluate();
        EXPECT_EQ(platform::isTrusted(result), c.trusted) << trust.failureReason();
        EXPECT_EQ(trust.failureReason().empty(), c.trusted);
    }
}

TEST_F(TrustTest, VerifiedChainRunsFromLeafToAnchor) {
    Trust trust(load("attacker-chain"), TrustPolicy::basicX509());
    EXPECT_EQ(trust.certificateCount(), 3u); // presented until evaluated
    trust.setAnchorCertificates({one("attacker")});
    ASSERT_TRUE(platform::isTrusted(trust.evaluate()));
    // The genuine certificates appended by the peer are not part of what was verified.
    ASSERT_EQ(trust.certificateCount(), 1u);
    EXPECT_EQ(trust.certificateAtIndex(0), one("attacker"));

    Trust full(load("chain"), TrustPolicy::sslServer("localhost"));
    ASSERT_TRUE(platform::isTrusted(full.evaluate()));
    ASSERT_EQ(full.certificateCount(), 3u);
    EXPECT_EQ(full.certificateAtIndex(0), one("leaf"));
    EXPECT_EQ(full.certificateAtIndex(1), one("intermediate"));
    EXPECT_EQ(full.certificateAtIndex(2), one("root"));
    EXPECT_THROW(full.certificateAtIndex(3), std::out_of_range);
    EXPECT_EQ(*full.publicKey(), *one("leaf").publicKey());
}

TEST(Trust, EmptyChainIsNeverTrusted) {
    Trust trust({}, TrustPolicy::basicX509());
    EXPECT_EQ(trust.evaluate(), TrustResult::FatalTrustFailure);
    EXPECT_FALSE(trust.publicKey());
}
