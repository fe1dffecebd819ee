#include "platform/http/URLSession.h"
#include "platform/security/Trust.h"
#include "servers/TLSHandshakes.h"
#include "servers/TestServer.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

using namespace platform;
using testing_support::SessionUnderTest;
using testing_support::TestPKI;
using testing_support::TestServer;
using testing_support::tlsHandshakes;

namespace {

class ServerTrustTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Trust::installSystemAnchors(Certificate::fromPEM(TestPKI::shared().pem("root")));
        genuine_ = new TestServer("chain", "leaf");
        selfSigned_ = new TestServer("selfsigned", "selfsigned");
        wrongHost_ = new TestServer("wronghost-chain", "wronghost");
    }
    static void TearDownTestSuite() {
        delete genuine_;
        delete selfSigned_;
        delete wrongHost_;
        Trust::installSystemAnchors({});
    }
    static TestServer* genuine_;
    static TestServer* selfSigned_;
    static TestServer* wrongHost_;
};
TestServer* ServerTrustTest::genuine_ = nullptr;
TestServer* ServerTrustTest::selfSigned_ = nullptr;
TestServer* ServerTrustTest::wrongHost_ = nullptr;

} // namespace

TEST_F(ServerTrustTest, DefaultHandlingChecksChainAndHostName) {
    struct Case {
        TestServer* server;
        const char* host;
        int64_t code;
    };
    const Case cases[] = {
        {genuine_, "localhost", 0},
        {genuine_, "127.0.0.1", 0},
        {selfSigned_, "localhost", kURLErrorServerCertificateUntrusted},
        {wrongHost_, "localhost", kURLErrorServerCertificateUntrusted},
    };
    for (const Case& c : cases) {
        SessionUnderTest s; // a new session each time: no connection is reused
        const std::string url = c.server->url("/hello", c.host);
        SCOPED_TRACE(url);
        EXPECT_EQ(s.run(s.session->dataTask(URLRequest(url))), c.code);
    }
}

TEST_F(ServerTrustTest, TheDelegateDecidesWithItsDisposition) {
    struct Case {
        AuthChallengeDisposition disposition;
        int64_t code;
    };
    const Case cases[] = {
        {AuthChallengeDisposition::UseCredential, 0},
        {AuthChallengeDisposition::PerformDefaultHandling, kURLErrorServerCertificateUntrusted},
        {AuthChallengeDisposition::RejectProtectionSpace, kURLErrorServerCertificateUntrusted},
        {AuthChallengeDisposition::CancelAuthenticationChallenge, kURLErrorCancelled},
    };
    for (const Case& c : cases) {
        SessionUnderTest s;
        std::string host;
        size_t chainLength = 0;
        s.delegate->onChallenge = [&](const AuthenticationChallenge& challenge) {
            host = challenge.protectionSpace().host();
            chainLength = challenge.protectionSpace().serverTrust()->certificateCount();
            EXPECT_EQ(challenge.protectionSpace().authenticationMethod(), kAuthenticationMethodServerTrust);
            EXPECT_EQ(challenge.protectionSpace().port(), selfSigned_->port());
            return std::optional(c.disposition);
        };
        EXPECT_EQ(s.run(s.session->dataTask(URLRequest(selfSigned_->url("/hello", "localhost")))), c.code);
        EXPECT_EQ(host, "localhost");
        EXPECT_EQ(chainLength, 1u);
        EXPECT_EQ(s.delegate->eventsCopy().front(), "challenge");
    }
}

// Each new connection costs the server one handshake, and a failed one only
// where the server is refused: a session whose delegate answers no trust
// challenge checks the chain in the handshake itself. Only a delegate that
// decides makes the first handshake stop for its answer, and the task then
// connects once more.
TEST_F(ServerTrustTest, AConnectionHandshakesOnceUnlessADelegateDecides) {
    struct Case {
        const char* name;
        bool delegateDecides;
        bool selfSigned;
        int64_t code;
        int64_t completed, failed;
    };
    const Case cases[] = {
        {"default evaluation, trusted", false, false, 0, 1, 0},
        {"default evaluation, refused", false, true, kURLErrorServerCertificateUntrusted, 0, 1},
        {"delegate asked, trusted", true, false, 0, 1, 1},
        {"delegate asked, refused", true, true, kURLErrorServerCertificateUntrusted, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TestServer& server = c.selfSigned ? *selfSigned_ : *genuine_;
        const auto before = tlsHandshakes(server.port());
        {
            SessionUnderTest s(URLSessionConfiguration::defaultConfiguration(), c.delegateDecides);
            if (c.delegateDecides) {
                s.delegate->onChallenge = [](const AuthenticationChallenge&) {
                    return std::optional(AuthChallengeDisposition::PerformDefaultHandling);
                };
            }
            EXPECT_EQ(s.run(s.session->dataTask(URLRequest(server.url("/hello", "localhost")))), c.code);
            const auto events = s.delegate->eventsCopy();
            EXPECT_EQ(std::count(events.begin(), events.end(), "challenge"), c.delegateDecides ? 1 : 0);
        }
        const auto after = tlsHandshakes(server.port()); // its own connection among the completed
        EXPECT_EQ(after.completed - before.completed, c.completed + 1);
        EXPECT_EQ(after.failed - before.failed, c.failed);
    }
}

// A session reaches a named host at another address, with the host's own name
// in the request and the certificate check; an extra CA file anchors only the
// sessions that name it.
TEST(SessionAddressingTest, ConnectToMapAndAdditionalAnchorsKeepTheHostName) {
    TestServer server("chain", "leaf");
    const std::string url = "https://localhost:1/hello"; // port 1: only the map can make it reachable
    auto configured = [&](bool withMap, bool withAnchors) {
        auto configuration = URLSessionConfiguration::defaultConfiguration();
        if (withMap) configuration.setConnectTo({{"localhost:1", "127.0.0.1:" + std::to_string(server.port())}});
        if (withAnchors) configuration.setAdditionalTrustedCAFile(TestPKI::shared().path("root.pem"));
        return configuration;
    };
    struct Case {
        bool map, anchors;
        int64_t code;
    };
    const Case cases[] = {
        {true, true, 0},
        {true, false, kURLErrorServerCertificateUntrusted},
        {false, true, kURLErrorCannotConnectToHost},
    };
    for (const Case& c : cases) {
        // The extra anchors count alike in the handshake and after a delegate left the decision to the session.
        for (const bool delegateAsked : {true, false}) {
            SCOPED_TRACE(std::to_string(c.map) + std::to_string(c.anchors) + std::to_string(delegateAsked));
            SessionUnderTest s(configured(c.map, c.anchors), delegateAsked);
            EXPECT_EQ(s.run(s.session->dataTask(URLRequest(url))), c.code);
            if (c.code == 0) {
                EXPECT_FALSE(s.delegate->body.empty());
            }
        }
    }
}

// The extra CA file is taken as it reads when each new connection is
// checked: rewritten in place, or another file named, it anchors what it
// holds then, and only that.
TEST(SessionAddressingTest, AnExtraCAFileCountsAsItReadsAtEachConnection) {
    TestServer server("chain", "leaf");
    const std::string url = "https://localhost:1/hello";
    const std::string file = TestPKI::shared().path("rewritten-anchors.pem");
    const std::string other = TestPKI::shared().path("other-anchors.pem");
    auto write = [](const std::string& path, const std::string& pem) {
        std::ofstream(path, std::ios::trunc) << pem;
    };
    struct Step {
        const char* what;
        const std::string* named;
        const char* fileHolds; // the test PKI's certificate written to `file` first
        const char* otherHolds;
        int64_t code;
    };
    const Step steps[] = {
        {"the root", &file, "root", "selfsigned", 0},
        {"the root again, unchanged", &file, "root", "selfsigned", 0},
        {"rewritten with another certificate", &file, "selfsigned", "selfsigned", kURLErrorServerCertificateUntrusted},
        {"the root back", &file, "root", "selfsigned", 0},
        {"another file without it", &other, "root", "selfsigned", kURLErrorServerCertificateUntrusted},
        {"another file with it", &other, "selfsigned", "root", 0},
        {"the first file, without it now", &file, "selfsigned", "root", kURLErrorServerCertificateUntrusted},
    };
    for (const bool delegateAsked : {true, false}) {
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.what) + (delegateAsked ? ", delegate asked" : ""));
            write(file, TestPKI::shared().pem(step.fileHolds));
            write(other, TestPKI::shared().pem(step.otherHolds));
            auto configuration = URLSessionConfiguration::defaultConfiguration();
            configuration.setConnectTo({{"localhost:1", "127.0.0.1:" + std::to_string(server.port())}});
            configuration.setAdditionalTrustedCAFile(*step.named);
            SessionUnderTest s(configuration, delegateAsked); // a new session: a new connection
            EXPECT_EQ(s.run(s.session->dataTask(URLRequest(url))), step.code);
        }
    }
}

namespace {

// Holds each server-trust challenge until the test answers it.
class HeldChallengeDelegate : public URLSessionDelegate {
public:
    bool didReceiveChallenge(const std::shared_ptr<URLSession>&, const AuthenticationChallenge& challenge,
                             const ChallengeCompletion& completion) override {
        std::lock_guard lock(mutex);
        held = completion;
        trust = challenge.protectionSpace().serverTrust();
        changed.notify_all();
        return true;
    }
    void didCompleteWithError(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                              const ErrorPtr& error) override {
        std::lock_guard lock(mutex);
        completed = true;
        code = error ? error->code() : 0;
        changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), predicate);
    }

    std::mutex mutex;
    std::condition_variable changed;
    ChallengeCompletion held;
    std::shared_ptr<Trust> trust;
    bool completed = false;
    int64_t code = -1;
};

} // namespace

TEST_F(ServerTrustTest, APendingDecisionHoldsUpNoOtherTransfer) {
    // While one session's delegate takes its time over a trust decision,
    // another session's request runs to its end well within its time-out.
    auto held = std::make_shared<HeldChallengeDelegate>();
    auto waiting = URLSession::create(URLSessionConfiguration::defaultConfiguration(), held);
    auto pending = waiting->dataTask(URLRequest(genuine_->url("/hello", "localhost")));
    pending->resume();
    ASSERT_TRUE(held->waitFor([&] { return static_cast<bool>(held->held); }));

    TestServer plain;
    auto configuration = URLSessionConfiguration::defaultConfiguration();
    configuration.setTimeoutIntervalForRequest(2);
    {
        SessionUnderTest other(configuration);
        EXPECT_EQ(other.run(other.session->dataTask(URLRequest(plain.url("/hello")))), 0);
        EXPECT_EQ(other.delegate->bodyText(), "hello");
    }
    {
        std::lock_guard lock(held->mutex);
        EXPECT_FALSE(held->completed); // still waiting for its answer
    }
    ChallengeCompletion answer;
    std::shared_ptr<Trust> trust;
    {
        std::lock_guard lock(held->mutex);
        answer = held->held;
        trust = held->trust;
    }
    answer(AuthChallengeDisposition::UseCredential, URLCredential::forTrust(trust));
    ASSERT_TRUE(held->waitFor([&] { return held->completed; }));
    EXPECT_EQ(held->code, 0);
    waiting->invalidateAndCancel();
}
